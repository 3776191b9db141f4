// Simulated keyboard input into whatever window has the focus.
//
// Contract for a backend:
// - Every action returns success or an error whose message says what failed.
// - An action is complete when it returns: its key events have reached the display
//   server, so a later action's events come after them.
// - One simulator is used by one thread at a time (the program keeps it behind a mutex);
//   it may be moved between threads.
// - A backend either types through a keyboard of its own, which the keys the user holds
//   down never reach, or through the user's keyboard, whose held modifiers then come with
//   every simulated key (shared_keyboard() says which, and why).
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

enum class NamedKey { Control, Tab, Return, Space };

// Modifier keys held down on the keyboard (bits of held_modifiers()).
inline constexpr unsigned MOD_SHIFT = 1;
inline constexpr unsigned MOD_CONTROL = 2;
inline constexpr unsigned MOD_ALT = 4;
inline constexpr unsigned MOD_SUPER = 8;
inline constexpr unsigned MOD_ALTGR = 16;
// A key the key watch follows is held, and a key of ours now would lose its release (KWin's
// shortcuts end a held binding at the next key): no output of any kind until it is up.
inline constexpr unsigned MOD_WATCHED_KEY = 32;
enum class Direction { Press, Release, Click };

class KeySimulator {
public:
    virtual ~KeySimulator() = default;
    // Press, release or click (press then release) a named key.
    [[nodiscard]] virtual Status key(NamedKey key, Direction direction) = 0;
    // Click the key of the current layout that produces `c` (with the Shift or AltGr level
    // it needs); when the layout has none, send the character itself.
    [[nodiscard]] virtual Status click_char(char32_t c) = 0;
    // Click the key behind a raw virtual-key code (0x56 is whatever key the layout puts
    // `v` on), with no modifier added.
    [[nodiscard]] virtual Status click_raw(std::uint16_t vk) = 0;
    // The modifiers that keys held down right now add to every simulated key (MOD_* bits;
    // lock states do not count): none for a keyboard of its own. A backend that cannot
    // tell reports none.
    [[nodiscard]] virtual unsigned held_modifiers() { return 0; }
    // Nothing when the simulator types through a keyboard of its own; otherwise why it
    // types through the user's keyboard.
    [[nodiscard]] virtual std::optional<std::string> shared_keyboard() const {
        return "it has no keyboard of its own";
    }
    // Points the simulated keys at the window that has the user's keyboard focus now, and
    // back at a keyboard of its own after type_through_user_keyboard(). The text output
    // calls it before each text and each paste; typing through the user's own keyboard
    // follows the focus by itself.
    [[nodiscard]] virtual Status follow_focus() { return {}; }
    // For the output under way only (until the next follow_focus): its keys go through the
    // user's keyboard, which follows the focus by itself, so held_modifiers() reports the
    // user's modifiers and release_held_keys() releases the simulator's own presses. For a
    // keyboard of its own that cannot follow the focus. Nothing to do for a simulator that
    // types through the user's keyboard anyway.
    [[nodiscard]] virtual Status type_through_user_keyboard() { return {}; }
    // The windows a key would reach now, innermost first: the window that has the user's
    // keyboard focus and its ancestors below the root or, while the focus follows the
    // pointer, the windows under the pointer. X11 window ids; empty when it cannot tell.
    [[nodiscard]] virtual std::vector<std::uint64_t> focus_windows() { return {}; }
    // Releases every key the simulator still holds down; the text output calls it after
    // each output. An error names the keys that stay down.
    [[nodiscard]] virtual Status release_held_keys() { return {}; }
};

// Creates a simulator; the program's creates the XTest one below, tests a fake.
using KeySimulatorFactory = std::function<Result<std::unique_ptr<KeySimulator>>()>;

// The name of the program's own master keyboard: the X server shows the devices
// "quorvel pointer" and "quorvel keyboard" while the program runs.
inline constexpr const char* OWN_KEYBOARD_NAME = "quorvel";

struct X11KeySimulatorOptions {
    std::string display_name; // empty: the default display
    // Type through a master keyboard of our own with this name (XInput 2.2), created with
    // the simulator (removing one of the same name that a crash left behind) and removed
    // with it. When the server cannot give us one, or when `own_keyboard` is false, keys
    // go through the core keyboard and carry whatever modifiers the user holds.
    bool own_keyboard = true;
    std::string own_keyboard_name = OWN_KEYBOARD_NAME;
    // A character the layout lacks is typed by mapping it onto a spare keycode. Clients
    // re-read the keymap when told it changed; the settle lets them do so before the key
    // arrives, and a mapping is put back only once no spare key has been clicked for the
    // restore delay (on a thread of the simulator, and at its destruction).
    std::chrono::milliseconds remap_settle{20};
    // Clients read the keymap when they handle the key, which a busy client may do well
    // after 50 ms; keeping the mapping longer costs nothing but a little at the end of a run.
    std::chrono::milliseconds restore_delay{500};
};

// XTest on display connections of its own. Fails when the display cannot be opened or has
// no XTest extension; a missing own keyboard is no failure (see shared_keyboard()).
[[nodiscard]] Result<std::unique_ptr<KeySimulator>>
create_x11_key_simulator(X11KeySimulatorOptions options = {});

struct WlrKeySimulatorOptions {
    std::string display; // the Wayland display; empty: $WAYLAND_DISPLAY
};

// A wlroots compositor's (sway's) virtual keyboard with a "us" keymap, and the seat's input
// method, on a Wayland connection of its own. Characters go as input-method text while the
// focused text field takes it (exact Unicode, no key events), else as keys of that keymap;
// named and raw keys go as keys. A keyboard of its own: the user's held keys never reach
// its keys. focus_windows() is empty (no Wayland client learns another's focus). Fails
// when the compositor has no virtual keyboard; a missing or taken input method is no
// failure (characters then go as keys).
[[nodiscard]] Result<std::unique_ptr<KeySimulator>>
create_wlr_key_simulator(WlrKeySimulatorOptions options = {});

} // namespace quorvel::platform
