// Keycode → virtual-key code through the X keymap, shared by the keyboard hook (to name
// the keys it sees) and the key simulator (to find the key behind a raw virtual-key code).
//
// Pure functions: no display connection; the caller reads the keymap.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quorvel::platform::x11 {

// Keycodes whose virtual-key code depends on the physical key, not on the keysym the
// layout puts there (Right Alt is Alt_R on one layout and ISO_Level3_Shift on another).
inline constexpr unsigned KEYCODE_RIGHT_CTRL = 105;
inline constexpr unsigned KEYCODE_RIGHT_ALT = 108;

// The virtual-key code of one keycode, given that keycode's row of the core keyboard
// mapping (keysyms per keycode, NoSymbol = 0). Keys that name no virtual key (spare
// keycodes remapped to a Unicode keysym or empty, unknown vendor keys) give VK_PACKET 0xE7.
std::uint8_t vk_for_keycode(unsigned keycode, std::span<const unsigned long> keysyms);

// vk_for_keycode for every keycode of a keymap: `keysyms` holds the rows of keycodes
// first_keycode.. in order, `per_keycode` keysyms each. Keycodes outside the keymap read 0.
std::array<std::uint8_t, 256> vk_table(unsigned first_keycode, int per_keycode,
                                       std::span<const unsigned long> keysyms);

// Whether a virtual-key code is the generic form of `specific` (VK_CONTROL of VK_LCONTROL
// and VK_RCONTROL, and so on) or `specific` itself.
bool vk_matches(std::uint32_t wanted, std::uint8_t specific);

} // namespace quorvel::platform::x11
