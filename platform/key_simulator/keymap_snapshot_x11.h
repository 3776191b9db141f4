// The core keyboard mapping as the key simulator last read it: which key and which level
// give a character, which keycodes the layout leaves empty, and which keycode carries a
// virtual-key code. Read again whenever the server says the mapping changed; a snapshot
// never asks the server by itself after it is read.
//
// Threads: a value; the simulator's lock guards the one it keeps.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

typedef struct _XDisplay Display;

namespace quorvel::platform::x11 {

// Xlib's KeySym and KeyCode, named without pulling Xlib's macros into every includer.
using Keysym = unsigned long;
using Keycode = unsigned char;

struct KeyPlace {
    Keycode keycode;
    int column; // column of the core keymap row: 0 plain, 1 Shift, 4 AltGr, 5 AltGr+Shift
};

class KeymapSnapshot {
public:
    // Before the first read: no keysyms, so every key is empty and no character has a key.
    KeymapSnapshot() = default;
    static KeymapSnapshot read(Display* display);

    [[nodiscard]] Keysym keysym_at(int keycode, int column) const;
    // Every column of the keycode is NoSymbol.
    [[nodiscard]] bool empty_at(int keycode) const;
    // The key and level that type `c` on the main block (keypad keys depend on NumLock),
    // levels in the order plain, Shift, AltGr, AltGr+Shift; keycodes `skip` names are passed
    // over.
    [[nodiscard]] std::optional<KeyPlace> find_key(char32_t c,
                                                   const std::function<bool(Keycode)>& skip) const;
    // Whether the key's two levels at the place's group are the lower and upper case of one
    // letter (Caps Lock turns Shift around on such a key).
    [[nodiscard]] bool cased_letter(KeyPlace place) const;
    // The first keycode whose virtual-key code is `vk`.
    [[nodiscard]] std::optional<Keycode> keycode_for_vk(std::uint16_t vk) const;
    // Whether this snapshot differs from `before` anywhere but on the keycodes `ignored`
    // (the spare keys we map ourselves), or in its shape.
    [[nodiscard]] bool differs_beyond(const KeymapSnapshot& before,
                                      const std::set<Keycode>& ignored) const;

    [[nodiscard]] int min_keycode() const { return m_min_keycode; }
    [[nodiscard]] int max_keycode() const { return m_max_keycode; }
    // The keycodes of Shift and of the AltGr level shift; 0 when the layout has none.
    [[nodiscard]] Keycode shift() const { return m_shift; }
    [[nodiscard]] Keycode level3() const { return m_level3; }

private:
    int m_min_keycode = 8;
    int m_max_keycode = 255;
    int m_per = 0; // keysyms per keycode
    std::vector<Keysym> m_keysyms;
    std::array<std::uint8_t, 256> m_vk{};
    Keycode m_shift = 0;
    Keycode m_level3 = 0;
};

} // namespace quorvel::platform::x11
