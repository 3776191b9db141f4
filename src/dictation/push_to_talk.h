// The push-to-talk key: one physical key (Right Ctrl by default, or Right Alt) turned into
// a press and a release signal for the dictation flow.
//
// A low-level keyboard hook on a thread of its own watches every key of the desktop and
// passes every event on (the key keeps its normal meaning everywhere). On each press a
// polling thread samples the key every 50 ms and delivers the release itself when the hook
// leaves it to the poll: the hook defers when another key went down during the hold,
// because then the key-up it sees may belong to a chord the user is still holding.
//
// Threads:
// - The hook procedure (keyboard_hook_proc) and the callbacks it calls run on the hook
//   thread, which lives until the hook's message loop ends (post_quit); it never blocks.
// - Each press's poll (poll_ptt_release) runs on a detached thread of its own, which ends
//   once the release has been delivered (by the poll or by the hook) and the key is up or
//   the sampling window has passed; it may call ON_RELEASE.
// - Both kinds of thread come from options.spawn_thread; each keeps the key alive while it
//   runs.
// - set_ptt_key and register_ptt_callbacks are callable from any thread.
// Every flag is a seq_cst atomic; KEY_DOWN is only ever cleared by an exchange whose old
// value is tested, so of the hook and the polls exactly one delivers each release. Each
// press is numbered, and a poll clears KEY_DOWN only for its own press (m_press_mutex
// makes the check and the clear one step against the next press): a poll whose last
// sample saw the key up just before the next press must not end that press.
//
// A poll does not give up while KEY_DOWN is still set: a key held past the 30 s sampling
// window whose key-up the hook then defers would otherwise stay counted as held for the
// rest of the run, and every later press and release would be lost.
#pragma once

#include "platform/keyboard_hook/keyboard_hook.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace quorvel {

enum class PttKey : std::uint8_t { RightAlt = 0, RightCtrl = 1, Fn = 2 };

// Set while the settings page captures a new shortcut; the push-to-talk key then delivers
// neither press nor release. Written by the shortcut-capture commands.
extern std::atomic<bool> SHORTCUTS_PAUSED;

using PttCallback = std::function<void()>;

struct PushToTalkKeyOptions {
    std::chrono::milliseconds poll_interval{50};
    int poll_samples = 600; // 30 s at 50 ms
    // The polls' wait between samples (empty: std::this_thread::sleep_for).
    std::function<void(std::chrono::milliseconds)> sleep;
    // Runs the hook thread's and each poll's body on a detached thread of its own (empty: a
    // std::thread; one that cannot be started is fatal).
    std::function<void(std::function<void()> body)> spawn_thread;
    // The pause flag this key obeys: SHORTCUTS_PAUSED in the program.
    std::atomic<bool>* shortcuts_paused = &SHORTCUTS_PAUSED;
};

// Kind of a `ptt_key` setting text: exactly "RightCtrl" → RightCtrl, exactly "Fn" → Fn,
// anything else → RightAlt.
[[nodiscard]] PttKey ptt_key_from_setting(std::string_view text);

class PushToTalkKey : public std::enable_shared_from_this<PushToTalkKey> {
public:
    static std::shared_ptr<PushToTalkKey> create(std::shared_ptr<platform::KeyboardHook> hook,
                                                 PushToTalkKeyOptions options = {});

    // Stores the kind of `text`, tells the hook to watch its key (and no other) and logs it;
    // takes effect at the next key event.
    void set_ptt_key(std::string_view text);
    // Fills each callback slot that is still empty (a filled slot keeps its first value),
    // then starts the hook thread once per object.
    void register_ptt_callbacks(PttCallback on_press, PttCallback on_release);

private:
    PushToTalkKey(std::shared_ptr<platform::KeyboardHook> hook, PushToTalkKeyOptions options);

    void spawn(const char* what, std::function<void()> body);
    void start_keyboard_hook_thread();
    void run_keyboard_hook();
    // The hook procedure (hook thread) and the body of a polling thread.
    std::intptr_t keyboard_hook_proc(int nCode, std::uintptr_t wParam, std::intptr_t lParam);
    void poll_ptt_release(std::uint32_t vk, std::uint64_t press);
    // Whether a press came after `press` (its own poll and the hook look after it).
    [[nodiscard]] bool pressed_again_since(std::uint64_t press);
    [[nodiscard]] PttKey ptt_key_kind() const;
    [[nodiscard]] std::uint32_t watched_vk() const;
    void key_down_event();
    void key_up_event(std::uint32_t watched);
    void other_key_down_event(std::uint32_t vk);
    [[nodiscard]] bool held(std::uint32_t vk) const;
    void call_press();
    void call_release();

    const std::shared_ptr<platform::KeyboardHook> m_hook;
    const PushToTalkKeyOptions m_options;

    std::atomic<std::uint8_t> PTT_KEY_KIND{static_cast<std::uint8_t>(PttKey::RightCtrl)};
    std::atomic<platform::HookHandle> HOOK_HANDLE{0};
    std::atomic<bool> KEY_DOWN{false};
    std::atomic<bool> OTHER_KEY{false};
    std::mutex m_press_mutex;
    std::uint64_t m_presses = 0; // guarded by m_press_mutex: the number of the latest press

    // Set-once slots: the function is written once, before its flag is raised.
    std::once_flag m_press_once;
    std::once_flag m_release_once;
    PttCallback ON_PRESS;
    PttCallback ON_RELEASE;
    std::atomic<bool> m_press_set{false};
    std::atomic<bool> m_release_set{false};

    std::once_flag m_hook_thread_started;
};

} // namespace quorvel
