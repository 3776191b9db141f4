// Keycodes the layout leaves empty, mapped by the key simulator to the characters the layout
// has no key for. A mapping stays while characters keep coming (a character already mapped
// is clicked at once, a new one takes a free spare keycode) and the pool's restorer thread
// puts every mapping back once no spare key has been clicked for the restore delay, so a
// run of Chinese text waits for the remap settle once per new character instead of settle
// + restore for every one.
//
// Threads: every X call on the core connection is guarded by the simulator's lock, which
// the pool is given; the caller holds it for every call here but start_restorer() and
// stop_restorer() (or calls before the restorer starts). The restorer thread takes the same
// lock.
#pragma once

#include "platform/common/error.h"
#include "platform/key_simulator/keymap_snapshot_x11.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quorvel::platform::x11 {

struct SpareTiming {
    // From the mapping change to the click, so clients have read the new keymap.
    std::chrono::milliseconds remap_settle;
    // From a spare key's last click until its mapping may go (or change character).
    std::chrono::milliseconds restore_delay;
};

class SpareKeycodes {
public:
    using Clock = std::chrono::steady_clock;

    // A spare keycode mapped to a character.
    struct InUse {
        Keycode keycode;
        char32_t c;
        Clock::time_point last_click;
    };

    // `core` is the connection whose keymap the applications read; `x_lock` guards it.
    SpareKeycodes(Display* core, std::mutex& x_lock, SpareTiming timing);
    // Stops the restorer when still running.
    ~SpareKeycodes();
    SpareKeycodes(const SpareKeycodes&) = delete;
    SpareKeycodes& operator=(const SpareKeycodes&) = delete;

    void start_restorer();
    // Stops the restorer thread, then puts back what is still mapped once its last click is
    // old enough for clients to have read it.
    void stop_restorer();

    // The spare key that types `c` now, if any.
    [[nodiscard]] InUse* find(char32_t c);
    [[nodiscard]] bool in_use(Keycode keycode) const;
    // Maps `c` onto an empty keycode of `keymap`; with none left, onto the spare clicked
    // longest ago once its last click is old enough. Returns after the remap settle.
    [[nodiscard]] Result<InUse*> map(char32_t c, const KeymapSnapshot& keymap);
    // A click of `spare` just went out: its mapping stays for the restore delay from now.
    void clicked(InUse& spare);
    // A new layout replaces our mappings too: forgets the ones `keymap` no longer holds.
    void forget_replaced(const KeymapSnapshot& keymap);
    // Every keycode the pool has mapped since it began.
    [[nodiscard]] const std::set<Keycode>& ever_used() const { return m_ever_used; }

private:
    void restore_all();
    void run_restorer();

    Display* m_core;
    std::mutex& m_lock;
    SpareTiming m_timing;
    std::set<Keycode> m_ever_used;  // guarded by m_lock
    std::vector<InUse> m_in_use;    // guarded by m_lock
    Clock::time_point m_restore_at; // guarded by m_lock
    bool m_stop = false;            // guarded by m_lock
    std::condition_variable m_wake;
    std::thread m_restorer;
};

} // namespace quorvel::platform::x11
