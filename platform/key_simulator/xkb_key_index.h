// Which key of an xkb keymap types a character, and with which level keys: the KWin key
// simulator types by evdev keycode, so it looks characters up in the keymap the compositor
// gave its keyboard. Only the first layout counts (the one KWin gives a new keyboard), and
// only levels reached with Shift and/or the AltGr level shift.
//
// Threads: a value, built once per keymap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

namespace quorvel::platform::kwin {

struct KeyStroke {
    std::uint32_t evdev = 0; // the key's evdev code (xkb keycode - 8)
    bool shift = false;
    bool level3 = false;
};

class XkbKeyIndex {
public:
    XkbKeyIndex() = default;
    // From a keymap in the XKB text format; an empty index when it does not compile.
    static XkbKeyIndex from_text(std::string_view keymap);

    [[nodiscard]] std::optional<KeyStroke> find(char32_t c) const;
    // The key that carries `keysym` at its first level.
    [[nodiscard]] std::optional<std::uint32_t> key_of_keysym(std::uint32_t keysym) const;
    // Evdev codes of the Shift and AltGr level-shift keys; 0 when the keymap has none.
    [[nodiscard]] std::uint32_t shift_key() const { return m_shift; }
    [[nodiscard]] std::uint32_t level3_key() const { return m_level3; }
    [[nodiscard]] bool empty() const { return m_chars.empty(); }

private:
    std::map<char32_t, KeyStroke> m_chars;
    std::map<std::uint32_t, std::uint32_t> m_plain_keysyms; // keysym -> evdev
    std::uint32_t m_shift = 0;
    std::uint32_t m_level3 = 0;
};

} // namespace quorvel::platform::kwin
