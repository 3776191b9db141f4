// XTest key injection. Characters go through the layout's own keys where it has them (so
// applications see ordinary key presses); the others are mapped onto keycodes the layout
// leaves empty (spare_keycodes_x11.h).
//
// Two connections: the core one reads and changes the keymap the applications translate
// our keys with, and asks for the user's modifiers and focus; the typing one sends the keys,
// through the simulator's own master keyboard when it has one (own_keyboard_x11.h). An
// output whose focus that keyboard cannot follow sends its keys on the core connection,
// whose client pointer is the core one, so they go through the user's keyboard.
#include "platform/key_simulator/error_trap_x11.h"
#include "platform/key_simulator/focus_path_x11.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/key_simulator/keymap_snapshot_x11.h"
#include "platform/key_simulator/own_keyboard_x11.h"
#include "platform/key_simulator/spare_keycodes_x11.h"

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Xlib's macro would shadow our Status type below.
#undef Status

namespace quorvel::platform {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

using x11::KeyPlace;
using SpareInUse = x11::SpareKeycodes::InUse;

class X11KeySimulator final : public KeySimulator {
public:
    X11KeySimulator(DisplayPtr core, DisplayPtr typing, X11KeySimulatorOptions options)
        : m_core(std::move(core))
        , m_typing(std::move(typing))
        , m_core_errors(m_core.get())
        , m_typing_errors(m_typing.get())
        , m_options(std::move(options))
        , m_spares(m_core.get(), m_mutex, {m_options.remap_settle, m_options.restore_delay}) {
        int opcode = 0;
        int error_base = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        if (XkbQueryExtension(m_core.get(), &opcode, &m_xkb_base, &error_base, &major, &minor)) {
            XkbSelectEvents(m_core.get(), XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        } else {
            m_xkb_base = 0;
        }
        // The typing connection's XKB requests answer for the keyboard it types through.
        XkbQueryExtension(m_typing.get(), &opcode, &error_base, &error_base, &major, &minor);
        load_keymap();
        if (!m_options.own_keyboard) {
            m_shared_reason = "a keyboard of our own is turned off";
        } else if (auto own =
                       x11::OwnKeyboard::create(m_core.get(), m_core_errors, m_typing.get(),
                                                m_typing_errors, m_options.own_keyboard_name)) {
            m_own = std::move(*own);
            m_own_keymap_stale = false;
        } else {
            m_shared_reason = own.error().text();
        }
        m_spares.start_restorer();
    }

    ~X11KeySimulator() override {
        m_spares.stop_restorer();
        // Before the connections close: the master goes with the request, not with them.
        m_own.reset();
    }

    [[nodiscard]] Status key(NamedKey key, Direction direction) override {
        std::lock_guard lock(m_mutex);
        if (Status fresh = refresh_keymap(); !fresh) {
            return fresh;
        }
        const KeySym ks = named_keysym(key);
        const KeyCode kc = XKeysymToKeycode(m_core.get(), ks);
        if (kc == 0) {
            return fail(fmt::format("no key for keysym {}", XKeysymToString(ks)));
        }
        if (direction != Direction::Release) {
            fake(kc, true);
        }
        if (direction != Direction::Press) {
            fake(kc, false);
        }
        return sync();
    }

    [[nodiscard]] Status click_char(char32_t c) override {
        std::lock_guard lock(m_mutex);
        if (Status fresh = refresh_keymap(); !fresh) {
            return fresh;
        }
        if (SpareInUse* spare = m_spares.find(c)) {
            return click_spare(*spare);
        }
        if (auto place =
                m_keymap.find_key(c, [&](x11::Keycode kc) { return m_spares.in_use(kc); })) {
            return click_at(*place);
        }
        Result<SpareInUse*> spare = m_spares.map(c, m_keymap);
        if (!spare) {
            return std::unexpected(spare.error());
        }
        return click_spare(**spare);
    }

    [[nodiscard]] Status click_raw(std::uint16_t vk) override {
        std::lock_guard lock(m_mutex);
        if (Status fresh = refresh_keymap(); !fresh) {
            return fresh;
        }
        if (auto kc = m_keymap.keycode_for_vk(vk)) {
            fake(*kc, true);
            fake(*kc, false);
            return sync();
        }
        return fail(fmt::format("no key for virtual-key code 0x{:02X}", vk));
    }

    unsigned held_modifiers() override {
        std::lock_guard lock(m_mutex);
        if (own_keyboard_types()) {
            return 0; // the user's keys never reach our own keyboard
        }
        XkbStateRec state{};
        if (XkbGetState(m_core.get(), XkbUseCoreKbd, &state) != Success) {
            return 0;
        }
        // Base modifiers are the ones of keys held down now; latches and locks are apart.
        const unsigned base = state.base_mods;
        unsigned held = 0;
        held |= (base & ShiftMask) != 0 ? MOD_SHIFT : 0;
        held |= (base & ControlMask) != 0 ? MOD_CONTROL : 0;
        held |= (base & Mod1Mask) != 0 ? MOD_ALT : 0;
        held |= (base & Mod4Mask) != 0 ? MOD_SUPER : 0;
        held |= (base & Mod5Mask) != 0 ? MOD_ALTGR : 0;
        return held;
    }

    std::optional<std::string> shared_keyboard() const override { return m_shared_reason; }

    [[nodiscard]] Status follow_focus() override {
        std::lock_guard lock(m_mutex);
        m_through_core = false;
        return m_own ? m_own->follow_focus() : Status{};
    }

    [[nodiscard]] Status type_through_user_keyboard() override {
        std::lock_guard lock(m_mutex);
        m_through_core = m_own != nullptr;
        return {};
    }

    std::vector<std::uint64_t> focus_windows() override {
        std::lock_guard lock(m_mutex);
        return x11::focus_path(m_core.get(), m_core_errors);
    }

    [[nodiscard]] Status release_held_keys() override {
        std::lock_guard lock(m_mutex);
        if (own_keyboard_types()) {
            Status released = m_own->release_held_keys();
            if (released) {
                m_pressed.clear();
            }
            return released;
        }
        // On the user's keyboard only our own presses are ours to release.
        for (const KeyCode kc : std::set<KeyCode>(m_pressed)) {
            fake(kc, false);
        }
        XSync(key_display(), False);
        return {};
    }

private:
    static KeySym named_keysym(NamedKey key) {
        switch (key) {
        case NamedKey::Control:
            return XK_Control_L;
        case NamedKey::Tab:
            return XK_Tab;
        case NamedKey::Return:
            return XK_Return;
        case NamedKey::Space:
            return XK_space;
        }
        return NoSymbol;
    }

    bool own_keyboard_types() const { return m_own && !m_through_core; }

    // The connection the keys go out on: its client pointer's keyboard types them.
    Display* key_display() const { return m_through_core ? m_core.get() : m_typing.get(); }

    void fake(KeyCode kc, bool press) {
        XTestFakeKeyEvent(key_display(), kc, press, CurrentTime);
        if (press) {
            m_pressed.insert(kc);
        } else {
            m_pressed.erase(kc);
        }
    }

    [[nodiscard]] Status sync() {
        XSync(key_display(), False);
        return {};
    }

    void load_keymap() {
        x11::KeymapSnapshot fresh = x11::KeymapSnapshot::read(m_core.get());
        // Our own spare-key mappings need not reach our keyboard (the applications translate
        // the key with the core keymap); any other change does.
        m_own_keymap_stale =
            m_own_keymap_stale || fresh.differs_beyond(m_keymap, m_spares.ever_used());
        m_keymap = std::move(fresh);
        m_spares.forget_replaced(m_keymap);
    }

    // Keymap changes (a layout switch, or our own spare-key mapping) arrive as events.
    [[nodiscard]] Status refresh_keymap() {
        bool changed = false;
        while (XPending(m_core.get()) > 0) {
            XEvent ev;
            XNextEvent(m_core.get(), &ev);
            changed =
                changed || ev.type == MappingNotify || (m_xkb_base > 0 && ev.type == m_xkb_base);
            m_own_keymap_stale = m_own_keymap_stale || (ev.type == MappingNotify &&
                                                        ev.xmapping.request == MappingModifier);
        }
        // The typing connection hears of our own keyboard's keymap; nothing to do with it.
        while (XPending(m_typing.get()) > 0) {
            XEvent ev;
            XNextEvent(m_typing.get(), &ev);
        }
        if (changed) {
            load_keymap();
        }
        if (m_own && m_own_keymap_stale) {
            if (Status copied = m_own->copy_core_keymap(); !copied) {
                return copied;
            }
            m_own_keymap_stale = false;
        }
        return {};
    }

    // Caps Lock of the keyboard the keys go through (never locked on our own keyboard).
    bool caps_locked() const {
        XkbStateRec state{};
        return XkbGetState(key_display(), XkbUseCoreKbd, &state) == Success &&
               (state.locked_mods & LockMask) != 0;
    }

    // A letter key turns Shift around while Caps Lock is on.
    bool caps_inverts(KeyPlace place) const {
        return caps_locked() && m_keymap.cased_letter(place);
    }

    [[nodiscard]] Status click_at(KeyPlace place) {
        const bool level3 = place.column >= 4;
        const bool shift = m_keymap.shift() != 0 &&
                           (place.column == 1 || place.column == 5) != caps_inverts(place);
        if (level3) {
            fake(m_keymap.level3(), true);
        }
        if (shift) {
            fake(m_keymap.shift(), true);
        }
        fake(place.keycode, true);
        fake(place.keycode, false);
        if (shift) {
            fake(m_keymap.shift(), false);
        }
        if (level3) {
            fake(m_keymap.level3(), false);
        }
        return sync();
    }

    [[nodiscard]] Status click_spare(SpareInUse& spare) {
        // Clients upper-case a lone keysym under Caps Lock; the lock is lifted for the one
        // click (a state change, not a key, so nobody sees a Caps Lock key go by).
        const bool caps = caps_locked();
        if (caps) {
            XkbLockModifiers(key_display(), XkbUseCoreKbd, LockMask, 0);
        }
        fake(spare.keycode, true);
        fake(spare.keycode, false);
        if (caps) {
            XkbLockModifiers(key_display(), XkbUseCoreKbd, LockMask, LockMask);
        }
        XSync(key_display(), False);
        m_spares.clicked(spare);
        return {};
    }

    DisplayPtr m_core;
    DisplayPtr m_typing;
    x11::ErrorTrap m_core_errors;
    x11::ErrorTrap m_typing_errors;
    X11KeySimulatorOptions m_options;
    std::unique_ptr<x11::OwnKeyboard> m_own;    // null: typing through the core keyboard
    std::optional<std::string> m_shared_reason; // set when m_own is null
    bool m_through_core = false;                // this output's keys go through the core keyboard
    bool m_own_keymap_stale = true;
    std::set<KeyCode> m_pressed; // our keys still down
    int m_xkb_base = 0;
    x11::KeymapSnapshot m_keymap;

    // Every X call and everything above is guarded by m_mutex: the actions run on the
    // caller's thread, the spare keycodes' restore on their own thread.
    std::mutex m_mutex;
    x11::SpareKeycodes m_spares; // after m_mutex, which it is given
};

} // namespace

Result<std::unique_ptr<KeySimulator>> create_x11_key_simulator(X11KeySimulatorOptions options) {
    const char* name = options.display_name.empty() ? nullptr : options.display_name.c_str();
    DisplayPtr core(XOpenDisplay(name));
    DisplayPtr typing(XOpenDisplay(name));
    if (!core || !typing) {
        return fail("cannot open X display");
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(typing.get(), &event, &error, &major, &minor)) {
        return fail("X display has no XTest extension");
    }
    return std::make_unique<X11KeySimulator>(std::move(core), std::move(typing),
                                             std::move(options));
}

} // namespace quorvel::platform
