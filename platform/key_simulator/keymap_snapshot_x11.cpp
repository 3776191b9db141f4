#include "platform/key_simulator/keymap_snapshot_x11.h"

#include "platform/keys/vk_map_x11.h"

#include <type_traits>

#include <xkbcommon/xkbcommon.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace quorvel::platform::x11 {

static_assert(std::is_same_v<Keysym, KeySym> && std::is_same_v<Keycode, KeyCode>);

namespace {

bool is_keypad(KeySym ks) {
    return ks >= XK_KP_Space && ks <= XK_KP_Equal;
}

} // namespace

KeymapSnapshot KeymapSnapshot::read(Display* display) {
    KeymapSnapshot snapshot;
    XDisplayKeycodes(display, &snapshot.m_min_keycode, &snapshot.m_max_keycode);
    const int count = snapshot.m_max_keycode - snapshot.m_min_keycode + 1;
    int per = 0;
    KeySym* syms =
        XGetKeyboardMapping(display, static_cast<KeyCode>(snapshot.m_min_keycode), count, &per);
    if (syms != nullptr) {
        snapshot.m_per = per;
        snapshot.m_keysyms.assign(syms, syms + static_cast<std::size_t>(count) *
                                                   static_cast<std::size_t>(per));
        XFree(syms);
    }
    snapshot.m_vk =
        vk_table(static_cast<unsigned>(snapshot.m_min_keycode), snapshot.m_per, snapshot.m_keysyms);
    snapshot.m_shift = XKeysymToKeycode(display, XK_Shift_L);
    snapshot.m_level3 = XKeysymToKeycode(display, XK_ISO_Level3_Shift);
    return snapshot;
}

Keysym KeymapSnapshot::keysym_at(int keycode, int column) const {
    if (column >= m_per || keycode < m_min_keycode || keycode > m_max_keycode) {
        return NoSymbol;
    }
    return m_keysyms[static_cast<std::size_t>(keycode - m_min_keycode) *
                         static_cast<std::size_t>(m_per) +
                     static_cast<std::size_t>(column)];
}

bool KeymapSnapshot::empty_at(int keycode) const {
    for (int column = 0; column < m_per; ++column) {
        if (keysym_at(keycode, column) != NoSymbol) {
            return false;
        }
    }
    return true;
}

std::optional<KeyPlace> KeymapSnapshot::find_key(char32_t c,
                                                 const std::function<bool(Keycode)>& skip) const {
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
            if (ks == NoSymbol || is_keypad(ks) || skip(static_cast<KeyCode>(kc))) {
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

bool KeymapSnapshot::cased_letter(KeyPlace place) const {
    const int base = place.column >= 4 ? 4 : 0;
    const auto lower = static_cast<xkb_keysym_t>(keysym_at(place.keycode, base));
    const auto upper = static_cast<xkb_keysym_t>(keysym_at(place.keycode, base + 1));
    return lower != upper && xkb_keysym_to_upper(lower) == upper &&
           xkb_keysym_to_lower(upper) == lower;
}

std::optional<Keycode> KeymapSnapshot::keycode_for_vk(std::uint16_t vk) const {
    for (unsigned kc = static_cast<unsigned>(m_min_keycode); kc < m_vk.size(); ++kc) {
        if (m_vk[kc] == vk) {
            return static_cast<KeyCode>(kc);
        }
    }
    return std::nullopt;
}

bool KeymapSnapshot::differs_beyond(const KeymapSnapshot& before,
                                    const std::set<Keycode>& ignored) const {
    if (before.m_per != m_per || before.m_keysyms.size() != m_keysyms.size()) {
        return true;
    }
    const auto per = static_cast<std::size_t>(m_per);
    for (std::size_t i = 0; i < m_keysyms.size(); ++i) {
        const auto keycode = static_cast<KeyCode>(m_min_keycode + static_cast<int>(i / per));
        if (before.m_keysyms[i] != m_keysyms[i] && !ignored.contains(keycode)) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel::platform::x11
