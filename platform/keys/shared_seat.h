// What the key watch and the typing tell each other when both go through the one seat the
// user's keyboard is on (KWin: kglobalaccel sees the program's fake-input keys exactly as
// the user's, and the fake-input keys carry whatever the user holds).
//
// - The typing marks each of its key actions that can fire the watched key's binding
//   (OwnKeys, from before its first key until the compositor has taken the last one), so
//   the key watch can tell the shortcut signals our own keys cause from the user's. While a key
//   watch listens, an action ends only once the key watch has made sure it saw every signal the
//   action caused (at most a second), so a key the user presses after our action returned is never
//   taken for ours.
// - The key watch says which watched key the user holds, so the typing can wait until it
//   is up: any key of ours meanwhile would be a Ctrl shortcut, and would end the compositor's
//   own idea of the held shortcut, losing the key's real release.
// - The global shortcuts say when one of theirs is held, and the typing waits for that too:
//   its modifiers would turn our keys into shortcuts. KWin ends a held shortcut when the
//   first of its keys comes up and tells no one about the others, which a user lets go of a
//   moment later; the typing waits for SHORTCUT_KEYS_SETTLE after the end as well.
//
// Threads: every call from any thread. The end listener runs on the thread that ends an
// action, so it must only hand the news on (wake the key watch's loop).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace quorvel::platform {

class SharedSeat {
public:
    // How long after a global shortcut's end the rest of its keys may still be held.
    static constexpr std::chrono::milliseconds SHORTCUT_KEYS_SETTLE{300};

    // Marks one key action of ours on `seat` (none: nothing to mark) for as long as it lives.
    class OwnKeys {
    public:
        explicit OwnKeys(SharedSeat* seat)
            : m_seat(seat) {
            if (m_seat != nullptr) {
                m_seat->m_in_flight.fetch_add(1);
            }
        }
        ~OwnKeys() {
            if (m_seat != nullptr) {
                m_seat->end_own_keys();
            }
        }
        OwnKeys(const OwnKeys&) = delete;
        OwnKeys& operator=(const OwnKeys&) = delete;

    private:
        SharedSeat* m_seat;
    };

    // ---- typing side -------------------------------------------------------------------
    // The virtual-key code of the watched key the user holds now, 0 when none.
    [[nodiscard]] std::uint32_t held_key() const { return m_held.load(); }

    // Whether keys of a global shortcut may be held now (see above).
    [[nodiscard]] bool shortcut_keys_held() const {
        if (m_shortcut_held.load()) {
            return true;
        }
        const std::chrono::steady_clock::rep ended = m_shortcut_ended.load();
        const auto since_end = std::chrono::steady_clock::now().time_since_epoch() -
                               std::chrono::steady_clock::duration(ended);
        return ended != 0 && since_end < SHORTCUT_KEYS_SETTLE;
    }

    // ---- global shortcut side ----------------------------------------------------------
    void set_shortcut_held(bool held) {
        if (!held) {
            m_shortcut_ended.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
        m_shortcut_held.store(held);
    }

    // ---- key watch side ------------------------------------------------------------------
    void set_held_key(std::uint32_t vk) { m_held.store(vk); }
    // Whether a key action of ours is under way.
    [[nodiscard]] bool own_keys_in_flight() const { return m_in_flight.load() > 0; }
    // How many key actions of ours have ended so far.
    [[nodiscard]] std::uint64_t own_keys_ended() const { return m_ended.load(); }
    // Called after each action of ours ends; replaces any earlier listener. None: nobody
    // listens, and actions end without waiting.
    void on_own_keys_ended(std::function<void()> listener) {
        std::lock_guard lock(m_mutex);
        m_listener = std::move(listener);
        m_fence_cv.notify_all();
    }
    // Every signal of the first `ended` actions has been seen.
    void own_keys_seen(std::uint64_t ended) {
        std::lock_guard lock(m_mutex);
        m_seen = std::max(m_seen, ended);
        m_fence_cv.notify_all();
    }

private:
    void end_own_keys() {
        const std::uint64_t ended = m_ended.fetch_add(1) + 1;
        m_in_flight.fetch_sub(1);
        std::unique_lock lock(m_mutex);
        if (m_listener) {
            m_listener();
            m_fence_cv.wait_for(lock, std::chrono::seconds(1),
                                [&] { return m_seen >= ended || !m_listener; });
        }
    }

    std::atomic<int> m_in_flight{0};          // atomic, seq_cst
    std::atomic<std::uint64_t> m_ended{0};    // atomic, seq_cst
    std::atomic<std::uint32_t> m_held{0};     // atomic, seq_cst
    std::atomic<bool> m_shortcut_held{false}; // atomic, seq_cst
    // The steady clock's count at the last shortcut's end; 0 while none has ended.
    std::atomic<std::chrono::steady_clock::rep> m_shortcut_ended{0};
    std::mutex m_mutex;
    std::condition_variable m_fence_cv;
    std::function<void()> m_listener; // guarded by m_mutex
    std::uint64_t m_seen = 0;         // guarded by m_mutex
};

} // namespace quorvel::platform
