// The desktop's low-level keyboard hook, in the shape the push-to-talk logic is written
// against: a hook procedure that sees every key event of the desktop with a virtual-key
// code and a key-down/key-up message, a thread message loop that runs it, the next-hook
// call that passes the event on, and the asynchronous key state.
//
// Contract for a backend:
// - set_windows_hook_ex(proc) installs `proc` for the calling thread and returns a non-zero
//   handle, or 0 when no hook can be installed. Events are delivered only while that same
//   thread sits in get_message(). Installing twice replaces the procedure.
// - get_message() blocks the calling (hook) thread; it calls the procedure on this thread
//   once per key event, in the order the events happened, with nCode = HC_ACTION, wParam
//   one of the WM_* codes below and lParam pointing to a KbdLlHookStruct that is valid for
//   the duration of the call. It returns 0 after post_quit(), -1 when the event source
//   breaks, and never returns otherwise (the hook's message loop has no posted messages).
// - call_next_hook_ex passes the event on. A hook here can never swallow a key: every key
//   still reaches its application whatever the procedure does; the call exists so the
//   procedure keeps its shape and its return value.
// - get_async_key_state(vk) is callable from any thread at any time: bit 15 (the sign bit
//   of the 16-bit result) is set while the key is physically down. The generic modifier
//   codes (VK_SHIFT, VK_CONTROL, VK_MENU) are down when either side is down.
// - post_quit() is callable from any thread; the loop returns 0 soon after.
// - watch_keys(vks) names the keys the procedure must see, from any thread, at any time
//   (before the hook is installed too). A backend that sees every key (X11) ignores it; one
//   that sees only the keys it is asked for (sway, whose bindings also keep those keys from
//   the applications) watches exactly these from then on and reports no other key.
#pragma once

#include "platform/keys/virtual_keys.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::platform {

using HookHandle = std::uintptr_t;
using HookProc =
    std::function<std::intptr_t(int nCode, std::uintptr_t wParam, std::intptr_t lParam)>;

inline constexpr int HC_ACTION = 0;

inline constexpr std::uintptr_t WM_KEYDOWN = 0x100;
inline constexpr std::uintptr_t WM_KEYUP = 0x101;
inline constexpr std::uintptr_t WM_SYSKEYDOWN = 0x104;
inline constexpr std::uintptr_t WM_SYSKEYUP = 0x105;

// The event record of a low-level keyboard hook; lParam points to one.
struct KbdLlHookStruct {
    std::uint32_t vkCode = 0;
    std::uint32_t scanCode = 0; // the X keycode on the X11 backend
    std::uint32_t flags = 0;
    std::uint32_t time = 0; // milliseconds, server time
    std::uintptr_t dwExtraInfo = 0;
};

class KeyboardHook {
public:
    virtual ~KeyboardHook() = default;
    virtual HookHandle set_windows_hook_ex(HookProc proc) = 0;
    virtual std::intptr_t call_next_hook_ex(HookHandle hook, int nCode, std::uintptr_t wParam,
                                            std::intptr_t lParam) = 0;
    virtual int get_message() = 0;
    virtual std::int16_t get_async_key_state(int vk) = 0;
    virtual void post_quit() = 0;
    virtual void watch_keys(std::vector<std::uint32_t> vks) { (void)vks; }
};

// The X11 backend: XInput2 raw key events of the root window (no grab) on its own display
// connection, keycodes turned into virtual-key codes through the current keymap, and
// XQueryKeymap on a second connection for the key state (the core keyboard's). `display_name`
// empty means the default display. Keys of the master keyboard called
// "<ignored_master> keyboard" (the program's own typing) never reach the procedure: they
// are no key of the user's. Creating it never fails; a display that cannot be opened makes
// set_windows_hook_ex return 0 and every key read as up.
std::unique_ptr<KeyboardHook> create_x11_keyboard_hook(std::string display_name = {},
                                                       std::string ignored_master = {});

struct SwayKeyboardHookOptions {
    std::string socket; // sway's IPC socket; empty: $SWAYSOCK
    // Where the record of the bindings lives, so the next start removes what a crash left;
    // empty: $XDG_RUNTIME_DIR.
    std::filesystem::path record_folder;
    // The `nop` text that names the program's bindings (no spaces).
    std::string marker = "quorvel-ptt";
};

// The sway backend: run-time bindings of the watched keys (Right Ctrl and Right Alt only, by
// keycode; watch_keys names them) over sway's IPC socket and the binding events of a
// subscription. It sees press and release of those keys and nothing else; sway keeps the
// bound keys from the applications, never repeats their presses, and types nothing that
// the program's own key simulator sends. The key state is the one the events told.
// Installing fails (returns 0) without a sway socket. The bindings go at post_quit() and
// at destruction; bindings a crashed run left are removed at installation.
std::unique_ptr<KeyboardHook> create_sway_keyboard_hook(SwayKeyboardHookOptions options = {});

} // namespace quorvel::platform
