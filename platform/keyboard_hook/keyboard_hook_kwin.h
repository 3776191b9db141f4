// The KWin backend of the keyboard hook: the push-to-talk key watched through KWin's
// global shortcuts (kglobalaccel, which KWin 5.27 runs inside kwin_wayland on the session
// bus as org.kde.kglobalaccel). Nothing on a Plasma Wayland session shows an unprivileged
// client the keys of another client's window; kglobalaccel is the one service that tells
// a press and a release of a bound key, so this hook sees the watched key only.
//
// What it delivers, and what it cannot tell (measured on KWin 5.27.5):
// - A press and a release of the watched key, as WM_KEYDOWN / WM_KEYUP of VK_RCONTROL or
//   WM_SYSKEYDOWN / WM_SYSKEYUP of VK_RMENU; no other key ever reaches the procedure.
// - kglobalaccel names keys by Qt key, which has no sides: Left Ctrl fires the binding of
//   Right Ctrl and is delivered as the watched key.
// - Of the modifier keys alone, only Control fires a binding: Alt (Qt Key_Alt, Key_AltGr,
//   with or without the modifier bit), Shift and Meta never did, through fake input, so
//   Right Alt is bound (AltGr and Alt) in case a real keyboard does better, but is not
//   known to work.
// - A key pressed while the watched key is held ends the binding at that key's release
//   (Right Ctrl, C down, C up: the release comes at C up, and none at Right Ctrl up). The
//   release is delivered then.
// - Our own fake-input keys fire the binding too (our Ctrl+V: a press at Ctrl, a release at
//   V). With a SharedSeat, signals that arrive while an action of ours is under way, or
//   before a round trip to kglobalaccel after its end, are dropped.
// - A press while the key counts as down is dropped (auto-repeat never counts).
// - get_async_key_state answers from what the signals said: the watched key and its
//   generic code are down between a delivered press and release; every other key is up.
//
// The binding: component "<component>" with the one action "push-to-talk", added by
// set_windows_hook_ex (which replaces whatever a crashed run left under those names, and
// removes any other action of the component), changed by watch_key, and removed when
// get_message returns after post_quit and at destruction.
#pragma once

#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keys/shared_seat.h"

#include <memory>
#include <string>

namespace quorvel::platform {

inline constexpr const char* KWIN_SHORTCUT_COMPONENT = "com.quorvel.app";
inline constexpr const char* KWIN_SHORTCUT_ACTION = "push-to-talk";

struct KwinKeyboardHookOptions {
    // D-Bus address of the session bus; empty: the session bus of this process.
    std::string bus_address;
    std::string component = KWIN_SHORTCUT_COMPONENT;
    // VK_RCONTROL or VK_RMENU.
    std::uint32_t watched_vk = VK_RCONTROL;
    // Shared with the KWin key simulator; none: every signal counts as the user's.
    std::shared_ptr<SharedSeat> seat;
};

class KwinKeyboardHook : public KeyboardHook {
public:
    // Watches `vk` (VK_RCONTROL or VK_RMENU) from now on instead of the key watched so far;
    // any thread. Before set_windows_hook_ex it only chooses the key to bind.
    virtual void watch_key(std::uint32_t vk) = 0;
};

// Creating it never fails; a bus or a kglobalaccel that cannot be reached, or a key that
// another component holds, makes set_windows_hook_ex return 0 (leaving no action behind).
std::unique_ptr<KwinKeyboardHook> create_kwin_keyboard_hook(KwinKeyboardHookOptions options);

} // namespace quorvel::platform
