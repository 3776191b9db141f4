// A master keyboard of the simulator's own (XInput 2.2 MPX), so simulated keys never carry
// the modifiers the user holds on the core keyboard: text typed while the push-to-talk key
// (Right Ctrl, Right Alt) or a shortcut's modifiers are still down arrives as plain text.
//
// The master pair is "<name> pointer" / "<name> keyboard" with its own XTEST devices. The
// typing connection's client pointer is the new pointer, so XTest keys sent on it go through
// the new keyboard, and requests that answer for "the" keyboard (XQueryKeymap, the XKB state
// of XkbUseCoreKbd) answer for it too. Everything that must see the user's keyboard (its
// focus, its keymap, its held keys) is asked on another connection.
//
// Threads: used by one thread at a time (the simulator's lock).
#pragma once

#include "platform/common/error.h"
#include "platform/key_simulator/error_trap_x11.h"

#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace quorvel::platform::x11 {

class OwnKeyboard {
public:
    // Removes masters called `name` that an earlier run left behind (a crash leaves them on
    // the server), adds a fresh one, hides its pointer's cursor and gives it the core
    // keyboard's keymap. `core` is a connection whose client pointer stays the core one;
    // `typing` becomes the new master's. Fails when the server lacks XInput 2.2 or refuses.
    // The traps are those of the two connections, kept by the caller.
    [[nodiscard]] static Result<std::unique_ptr<OwnKeyboard>>
    create(Display* core, ErrorTrap& core_errors, Display* typing, ErrorTrap& typing_errors,
           const std::string& name);
    // Removes the master again.
    ~OwnKeyboard();
    OwnKeyboard(const OwnKeyboard&) = delete;
    OwnKeyboard& operator=(const OwnKeyboard&) = delete;

    // Points the keyboard at the window that has the core keyboard's focus; when that focus
    // is PointerRoot or None, at the top-level window under the core pointer. The own
    // pointer goes where the core pointer is, so inside that window a key reaches the same
    // subwindow a key of the user's would.
    [[nodiscard]] Status follow_focus();
    // Gives the keyboard (and its XTEST device, whose keymap the master takes over at each
    // key) the core keyboard's current keymap.
    [[nodiscard]] Status copy_core_keymap();
    // Releases every key that is down on the own keyboard; an error names the keys that
    // stay down.
    [[nodiscard]] Status release_held_keys();

private:
    struct Devices {
        int keyboard = 0;
        int pointer = 0;
        int xtest_keyboard = 0;
    };
    OwnKeyboard(Display* core, ErrorTrap& core_errors, Display* typing, ErrorTrap& typing_errors,
                Devices devices);
    [[nodiscard]] Status hide_cursor();

    Display* m_core;
    ErrorTrap& m_core_errors;
    Display* m_typing;
    ErrorTrap& m_typing_errors;
    Devices m_devices;
};

// Removes every master keyboard called "<name> keyboard" (with its pointer and XTEST
// devices); the number removed.
int remove_masters_named(Display* display, ErrorTrap& errors, const std::string& name);

} // namespace quorvel::platform::x11
