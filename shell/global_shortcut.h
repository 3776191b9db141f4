// Global shortcuts: shortcut texts, and their registration with the desktop (the X server,
// or sway or KWin on Wayland).
//
// Shortcut text: modifiers and one key joined by "+", case-insensitive, e.g.
// "CmdOrCtrl+Shift+B", "Alt+Space", "Escape", "CmdOrCtrl+Alt+F5". Modifiers: CmdOrCtrl /
// CommandOrControl / Ctrl / Control, Shift, Alt / Option, Super / Meta / Cmd / Command,
// AltGr (the modifier of the layout's third level, ISO_Level3_Shift: AltGr on most
// European layouts; the pages never write it).
// Keys: A-Z, 0-9, F1-F24, the names Space, Tab, Enter (Return), Escape (Esc), Backspace,
// Delete, Insert, Up, Down, Left, Right (also ArrowUp...), Home, End, PageUp, PageDown,
// the punctuation keys - = [ ] \ ; ' , . / `, and the key codes KeyA / Digit7 / Minus ...
//
// On X11, registration grabs the key on the root window (with the NumLock and CapsLock variants)
// and delivers pressed and released states to the handler on the main thread. While a
// shortcut is held the rest of the keyboard still reaches the focused window; a held
// shortcut is delivered as one press and one release, whatever the auto-repeat sends
// meanwhile. A combination held by another client is refused.
//
// A registration is removed by its shortcut (the user's settings name theirs by text) or,
// by the code that made it, by its ShortcutRegistration.
//
// Threads: register/unregister/is_registered/remove_all may be called from any thread (the
// X11 backend posts them onto the main thread and waits; sway's and KWin's work on the
// calling thread, so remove_all also works once the main loop has ended); handlers run on
// the main thread.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::platform {
class SharedSeat;
}

namespace quorvel::shell {

class App;
struct AppShared;

enum Modifier : std::uint32_t {
    MOD_NONE = 0,
    MOD_CTRL = 1u << 0,
    MOD_SHIFT = 1u << 1,
    MOD_ALT = 1u << 2,
    MOD_SUPER = 1u << 3,
    MOD_ALTGR = 1u << 4,
};

struct Shortcut {
    std::uint32_t modifiers = MOD_NONE; // Modifier bits
    std::uint32_t keysym = 0;           // X keysym of the key (lower-case for letters)
    bool operator==(const Shortcut&) const = default;
    // Canonical text: "Ctrl+Shift+Alt+AltGr+Super+Key" order, e.g. "Ctrl+Shift+B".
    [[nodiscard]] std::string text() const;
};

// Pure. Errors name the offending part, e.g. "Unknown key \"Numpad1\" in shortcut ...".
[[nodiscard]] Result<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { Pressed, Released };
// Names one registration, so that the code that made it can remove exactly it, and never
// a registration of the same combination that someone else made.
enum class ShortcutRegistration : std::uint64_t {};
using ShortcutHandler =
    std::function<void(const App& app, const Shortcut& shortcut, ShortcutState state)>;

// A backend of the facility: one per file. Its calls come from any thread; it delivers
// pressed and released to the handlers on the main thread, one press and one release per
// hold whatever the auto-repeat sends.
class GlobalShortcutBackend {
public:
    virtual ~GlobalShortcutBackend() = default;
    [[nodiscard]] virtual Result<ShortcutRegistration>
    register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) = 0;
    [[nodiscard]] virtual Status unregister(const Shortcut& shortcut) = 0;
    [[nodiscard]] virtual Status unregister(ShortcutRegistration registration) = 0;
    [[nodiscard]] virtual bool is_registered(const Shortcut& shortcut) = 0;
    // Removes every registration; for the end of the run (the process may end without
    // destructors). Nothing to do where registrations end with the connection (X11).
    virtual void remove_all() {}
};

// Builds the backend for the application it serves (held weakly: the application owns the
// facility).
using GlobalShortcutBackendFactory =
    std::function<std::unique_ptr<GlobalShortcutBackend>(std::weak_ptr<AppShared> app)>;

class GlobalShortcuts {
public:
    explicit GlobalShortcuts(std::unique_ptr<GlobalShortcutBackend> backend);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Fails when this program already registered it ("<shortcut> is already registered"),
    // when the key has no keycode in the current layout, when it names AltGr and no
    // modifier carries the layout's third level, or when the X server refuses the grab
    // (another client holds it).
    [[nodiscard]] Result<ShortcutRegistration> register_shortcut(const Shortcut& shortcut,
                                                                 ShortcutHandler handler);
    // Removes the registration of `shortcut`, whoever made it; fails when there is none.
    [[nodiscard]] Status unregister(const Shortcut& shortcut);
    // Removes exactly `registration`; fails when it is gone already.
    [[nodiscard]] Status unregister(ShortcutRegistration registration);
    [[nodiscard]] bool is_registered(const Shortcut& shortcut);
    // Every registration goes; the program calls it once its event loop has ended, so no
    // sway binding outlives the run.
    void remove_all();

private:
    std::unique_ptr<GlobalShortcutBackend> m_backend;
};

// XGrabKey on the X server of GDK's display (the description above).
std::unique_ptr<GlobalShortcutBackend> x11_global_shortcut_backend(std::weak_ptr<AppShared> app);

struct SwayShortcutOptions {
    std::string socket; // sway's IPC socket; empty: $SWAYSOCK
    // Where the record of the bindings lives; empty: $XDG_RUNTIME_DIR.
    std::filesystem::path record_folder;
    std::string marker = "quorvel-shortcut"; // the `nop` text of the bindings (no spaces)
};

// Run-time bindings of sway over its IPC socket (global_shortcut_sway.cpp): each shortcut
// is a press binding without repeat and a release binding of sway's key names, and the
// binding events of a subscription are its presses and releases. sway keeps a bound
// combination from the applications, as a grab does. It fails to register without a sway
// socket. A binding of the same keys in the user's sway configuration is replaced while
// the shortcut is registered (sway tells no client about it); bindings a crashed run left
// are removed when the backend starts, and the backend's own go with it.
[[nodiscard]] GlobalShortcutBackendFactory
sway_global_shortcut_backend(SwayShortcutOptions options = {});

struct KwinShortcutOptions {
    std::string bus_address; // the session bus; empty: this process's
    // The kglobalaccel component that holds the shortcuts, one action each, named by the
    // shortcut's text; nothing else may use it (the key watch has a component of its own).
    std::string component = "com.quorvel.app.shortcuts";
    std::string component_label = "Quorvel shortcuts";
    // Told when a shortcut is held, for the typing that goes through the same seat; none:
    // nobody is told.
    std::shared_ptr<platform::SharedSeat> seat;
};

// kglobalaccel's actions on KWin (global_shortcut_kwin.cpp): each shortcut is bound as its
// Qt key code, and the press and release signals of its action are its presses and
// releases. KWin keeps a bound combination from the applications, as a grab does; one that
// another component holds is refused, and so is one with AltGr (KWin's shortcuts see no
// third-level modifier). It fails to register without the session bus or kglobalaccel.
// Actions that a crashed run left (they would hold their keys for good) are removed at the
// first registration; the backend's own go at remove_all() and with it.
[[nodiscard]] GlobalShortcutBackendFactory
kwin_global_shortcut_backend(KwinShortcutOptions options = {});

} // namespace quorvel::shell
