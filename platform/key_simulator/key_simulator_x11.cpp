// XTest key injection. Characters go through the layout's own keys where it has them (so
// applications see ordinary key presses); the others are mapped onto keycodes the layout
// leaves empty. Such a mapping stays while characters keep coming (a character already
// mapped is clicked at once, a new one takes a free spare keycode) and a thread of the
// simulator puts every mapping back once no spare key has been clicked for the restore
// delay, so a run of Chinese text waits for the remap settle once per new character
// instead of settle + restore for every one.
//
// Two connections: the core one reads and changes the keymap the applications translate
// our keys with, and asks for the user's modifiers and focus; the typing one sends the keys,
// through the simulator's own master keyboard when it has one (own_keyboard_x11.h). An
// output whose focus that keyboard cannot follow sends its keys on the core connection,
// whose client pointer is the core one, so they go through the user's keyboard.
#include "platform/key_simulator/key_simulator.h"
#include "platform/key_simulator/error_trap_x11.h"
#include "platform/key_simulator/focus_path_x11.h"
#include "platform/key_simulator/own_keyboard_x11.h"
#include "platform/keyboard_hook/vk_map.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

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

struct KeyPlace {
    KeyCode keycode;
    int column; // column of the core keymap row: 0 plain, 1 Shift, 4 AltGr, 5 AltGr+Shift
};

using Clock = std::chrono::steady_clock;

// A spare keycode this simulator has mapped to a character.
struct SpareInUse {
    KeyCode keycode;
    char32_t c;
    Clock::time_point last_click;
};

bool is_keypad(KeySym ks) {
    return ks >= XK_KP_Space && ks <= XK_KP_Equal;
}

class X11KeySimulator final : public KeySimulator {
public:
    X11KeySimulator(DisplayPtr core, DisplayPtr typing, X11KeySimulatorOptions options)
        : m_core(std::move(core))
        , m_typing(std::move(typing))
        , m_core_errors(m_core.get())
        , m_typing_errors(m_typing.get())
        , m_options(std::move(options)) {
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
        m_restorer = std::thread([this] { run_restorer(); });
    }

    ~X11KeySimulator() override {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_restorer.join();
        std::unique_lock lock(m_mutex);
        if (!m_in_use.empty()) {
            std::this_thread::sleep_until(m_restore_at);
            restore_all();
        }
        // Before the connections close: the master goes with the request, not with them.
        m_own.reset();
    }

    Status key(NamedKey key, Direction direction) override {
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

    Status click_char(char32_t c) override {
        std::lock_guard lock(m_mutex);
        if (Status fresh = refresh_keymap(); !fresh) {
            return fresh;
        }
        if (SpareInUse* spare = spare_for(c)) {
            return click_spare(*spare);
        }
        if (auto place = find_key(c)) {
            return click_at(*place);
        }
        return map_and_click_spare(c);
    }

    Status click_raw(std::uint16_t vk) override {
        std::lock_guard lock(m_mutex);
        if (Status fresh = refresh_keymap(); !fresh) {
            return fresh;
        }
        for (unsigned kc = static_cast<unsigned>(m_min_keycode); kc < m_vk.size(); ++kc) {
            if (m_vk[kc] == vk) {
                fake(static_cast<KeyCode>(kc), true);
                fake(static_cast<KeyCode>(kc), false);
                return sync();
            }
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

    Status follow_focus() override {
        std::lock_guard lock(m_mutex);
        m_through_core = false;
        return m_own ? m_own->follow_focus() : Status{};
    }

    Status type_through_user_keyboard() override {
        std::lock_guard lock(m_mutex);
        m_through_core = m_own != nullptr;
        return {};
    }

    std::vector<std::uint64_t> focus_windows() override {
        std::lock_guard lock(m_mutex);
        return x11::focus_path(m_core.get(), m_core_errors);
    }

    Status release_held_keys() override {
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

    Status sync() {
        XSync(key_display(), False);
        return {};
    }

    void load_keymap() {
        XDisplayKeycodes(m_core.get(), &m_min_keycode, &m_max_keycode);
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(m_core.get(), static_cast<KeyCode>(m_min_keycode),
                                           m_max_keycode - m_min_keycode + 1, &per);
        std::vector<KeySym> before = std::move(m_keysyms);
        const int per_before = m_per;
        m_keysyms.clear();
        m_per = 0;
        if (syms != nullptr) {
            m_per = per;
            m_keysyms.assign(syms,
                             syms + static_cast<std::size_t>(m_max_keycode - m_min_keycode + 1) *
                                        static_cast<std::size_t>(per));
            XFree(syms);
        }
        // Our own spare-key mappings need not reach our keyboard (the applications translate
        // the key with the core keymap); any other change does.
        m_own_keymap_stale = m_own_keymap_stale || per_before != m_per ||
                             before.size() != m_keysyms.size() || changed_beyond_spares(before);
        m_vk = x11::vk_table(static_cast<unsigned>(m_min_keycode), m_per,
                             std::vector<unsigned long>(m_keysyms.begin(), m_keysyms.end()));
        m_shift = XKeysymToKeycode(m_core.get(), XK_Shift_L);
        m_level3 = XKeysymToKeycode(m_core.get(), XK_ISO_Level3_Shift);
        // A new layout replaces our spare mappings too: forget the ones that are gone.
        std::erase_if(m_in_use, [&](const SpareInUse& spare) {
            return keysym_at(spare.keycode, 0) !=
                   xkb_utf32_to_keysym(static_cast<std::uint32_t>(spare.c));
        });
    }

    bool changed_beyond_spares(const std::vector<KeySym>& before) const {
        const auto per = static_cast<std::size_t>(m_per);
        for (std::size_t i = 0; i < m_keysyms.size(); ++i) {
            const auto keycode = static_cast<KeyCode>(m_min_keycode + static_cast<int>(i / per));
            if (before[i] != m_keysyms[i] && !m_spares_ever_used.contains(keycode)) {
                return true;
            }
        }
        return false;
    }

    // Keymap changes (a layout switch, or our own spare-key mapping) arrive as events.
    Status refresh_keymap() {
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

    KeySym keysym_at(int keycode, int column) const {
        if (column >= m_per || keycode < m_min_keycode || keycode > m_max_keycode) {
            return NoSymbol;
        }
        return m_keysyms[static_cast<std::size_t>(keycode - m_min_keycode) *
                             static_cast<std::size_t>(m_per) +
                         static_cast<std::size_t>(column)];
    }

    std::optional<KeyPlace> find_key(char32_t c) const {
        std::vector<int> columns{0};
        if (m_shift != 0) {
            columns.push_back(1);
        }
        if (m_level3 != 0) {
            columns.push_back(4);
            if (m_shift != 0) {
                columns.push_back(5);
            }
        }
        for (int column : columns) {
            for (int kc = m_min_keycode; kc <= m_max_keycode; ++kc) {
                const KeySym ks = keysym_at(kc, column);
                // Keypad keys depend on NumLock; the main block's keys are always right.
                if (ks == NoSymbol || is_keypad(ks) || in_use(static_cast<KeyCode>(kc))) {
                    continue;
                }
                if (xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks)) ==
                    static_cast<std::uint32_t>(c)) {
                    return KeyPlace{static_cast<KeyCode>(kc), column};
                }
            }
        }
        return std::nullopt;
    }

    // Caps Lock of the keyboard the keys go through (never locked on our own keyboard).
    bool caps_locked() const {
        XkbStateRec state{};
        return XkbGetState(key_display(), XkbUseCoreKbd, &state) == Success &&
               (state.locked_mods & LockMask) != 0;
    }

    // A letter key turns Shift around while Caps Lock is on.
    bool caps_inverts(KeyPlace place) const {
        if (!caps_locked()) {
            return false;
        }
        const int base = place.column >= 4 ? 4 : 0;
        const auto lower = static_cast<xkb_keysym_t>(keysym_at(place.keycode, base));
        const auto upper = static_cast<xkb_keysym_t>(keysym_at(place.keycode, base + 1));
        return lower != upper && xkb_keysym_to_upper(lower) == upper &&
               xkb_keysym_to_lower(upper) == lower;
    }

    Status click_at(KeyPlace place) {
        const bool level3 = place.column >= 4;
        const bool shift =
            m_shift != 0 && (place.column == 1 || place.column == 5) != caps_inverts(place);
        if (level3) {
            fake(m_level3, true);
        }
        if (shift) {
            fake(m_shift, true);
        }
        fake(place.keycode, true);
        fake(place.keycode, false);
        if (shift) {
            fake(m_shift, false);
        }
        if (level3) {
            fake(m_level3, false);
        }
        return sync();
    }

    bool in_use(KeyCode kc) const {
        for (const SpareInUse& spare : m_in_use) {
            if (spare.keycode == kc) {
                return true;
            }
        }
        return false;
    }

    SpareInUse* spare_for(char32_t c) {
        for (SpareInUse& spare : m_in_use) {
            if (spare.c == c) {
                return &spare;
            }
        }
        return nullptr;
    }

    std::optional<KeyCode> empty_keycode() const {
        for (int kc = m_max_keycode; kc >= m_min_keycode; --kc) {
            bool empty = !in_use(static_cast<KeyCode>(kc));
            for (int column = 0; column < m_per && empty; ++column) {
                empty = keysym_at(kc, column) == NoSymbol;
            }
            if (empty) {
                return static_cast<KeyCode>(kc);
            }
        }
        return std::nullopt;
    }

    Status map_and_click_spare(char32_t c) {
        const xkb_keysym_t ks = xkb_utf32_to_keysym(static_cast<std::uint32_t>(c));
        if (ks == XKB_KEY_NoSymbol) {
            return fail(fmt::format("no keysym for U+{:04X}", static_cast<std::uint32_t>(c)));
        }
        SpareInUse* slot = nullptr;
        if (auto kc = empty_keycode()) {
            m_in_use.push_back(SpareInUse{*kc, c, Clock::now()});
            m_spares_ever_used.insert(*kc);
            slot = &m_in_use.back();
        } else if (!m_in_use.empty()) {
            // Every spare keycode is taken: the one clicked longest ago changes character,
            // once its last click is old enough for clients to have read it.
            slot = &m_in_use.front();
            for (SpareInUse& spare : m_in_use) {
                if (spare.last_click < slot->last_click) {
                    slot = &spare;
                }
            }
            std::this_thread::sleep_until(slot->last_click + m_options.restore_delay);
            slot->c = c;
        } else {
            return fail(
                fmt::format("no spare keycode to type U+{:04X}", static_cast<std::uint32_t>(c)));
        }
        // Both levels hold the keysym so the character comes out whatever Shift does.
        std::array<KeySym, 2> mapped{ks, ks};
        XChangeKeyboardMapping(m_core.get(), slot->keycode, 2, mapped.data(), 1);
        XSync(m_core.get(), False);
        std::this_thread::sleep_for(m_options.remap_settle);
        return click_spare(*slot);
    }

    Status click_spare(SpareInUse& spare) {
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
        spare.last_click = Clock::now();
        m_restore_at = spare.last_click + m_options.restore_delay;
        m_wake.notify_all();
        return {};
    }

    // Caller holds m_mutex.
    void restore_all() {
        std::array<KeySym, 2> empty{NoSymbol, NoSymbol};
        for (const SpareInUse& spare : m_in_use) {
            XChangeKeyboardMapping(m_core.get(), spare.keycode, 2, empty.data(), 1);
        }
        XSync(m_core.get(), False);
        m_in_use.clear();
    }

    void run_restorer() {
        std::unique_lock lock(m_mutex);
        while (!m_stop) {
            if (m_in_use.empty()) {
                m_wake.wait(lock);
            } else if (Clock::now() < m_restore_at) {
                m_wake.wait_until(lock, m_restore_at);
            } else {
                restore_all();
            }
        }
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
    std::set<KeyCode> m_spares_ever_used;
    int m_xkb_base = 0;
    int m_min_keycode = 8;
    int m_max_keycode = 255;
    int m_per = 0;
    std::vector<KeySym> m_keysyms;
    std::array<std::uint8_t, 256> m_vk{};
    KeyCode m_shift = 0;
    KeyCode m_level3 = 0;

    // Every X call and everything above is guarded by m_mutex: the actions run on the
    // caller's thread, the restore on m_restorer.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<SpareInUse> m_in_use; // guarded by m_mutex
    Clock::time_point m_restore_at;   // guarded by m_mutex
    bool m_stop = false;              // guarded by m_mutex
    std::thread m_restorer;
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
