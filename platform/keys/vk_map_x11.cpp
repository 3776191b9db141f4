#include "platform/keys/vk_map_x11.h"

#include "platform/keys/virtual_keys.h"

#include <utility>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace quorvel::platform::x11 {
namespace {

struct KeysymVk {
    unsigned long keysym;
    std::uint8_t vk;
};

// Keys whose meaning does not depend on the layout's letters.
constexpr KeysymVk FIXED[] = {
    {XK_BackSpace, 0x08},
    {XK_Tab, 0x09},
    {XK_ISO_Left_Tab, 0x09},
    {XK_Clear, 0x0C},
    {XK_Return, 0x0D},
    {XK_Pause, 0x13},
    {XK_Caps_Lock, 0x14},
    {XK_Escape, 0x1B},
    {XK_space, 0x20},
    {XK_Prior, 0x21},
    {XK_Next, 0x22},
    {XK_End, 0x23},
    {XK_Home, 0x24},
    {XK_Left, 0x25},
    {XK_Up, 0x26},
    {XK_Right, 0x27},
    {XK_Down, 0x28},
    {XK_Select, 0x29},
    {XK_Print, 0x2C},
    {XK_Execute, 0x2B},
    {XK_Insert, 0x2D},
    {XK_Delete, 0x2E},
    {XK_Help, 0x2F},
    {XK_Super_L, 0x5B},
    {XK_Super_R, 0x5C},
    {XK_Menu, 0x5D},
    {XK_KP_Multiply, 0x6A},
    {XK_KP_Add, 0x6B},
    {XK_KP_Separator, 0x6C},
    {XK_KP_Subtract, 0x6D},
    {XK_KP_Decimal, 0x6E},
    {XK_KP_Delete, 0x6E},
    {XK_KP_Divide, 0x6F},
    {XK_KP_Enter, 0x0D},
    {XK_Num_Lock, 0x90},
    {XK_Scroll_Lock, 0x91},
    {XK_Shift_L, 0xA0},
    {XK_Shift_R, 0xA1},
    {XK_Control_L, 0xA2},
    {XK_Control_R, 0xA3},
    {XK_Alt_L, 0xA4},
    {XK_Meta_L, 0xA4},
    {XK_Alt_R, 0xA5},
    {XK_Meta_R, 0xA5},
    {XK_ISO_Level3_Shift, 0xA5},
    {XK_Mode_switch, 0xA5},
    {XF86XK_Back, 0xA6},
    {XF86XK_Forward, 0xA7},
    {XF86XK_Refresh, 0xA8},
    {XF86XK_Stop, 0xA9},
    {XF86XK_Search, 0xAA},
    {XF86XK_Favorites, 0xAB},
    {XF86XK_HomePage, 0xAC},
    {XF86XK_AudioMute, 0xAD},
    {XF86XK_AudioLowerVolume, 0xAE},
    {XF86XK_AudioRaiseVolume, 0xAF},
    {XF86XK_AudioNext, 0xB0},
    {XF86XK_AudioPrev, 0xB1},
    {XF86XK_AudioStop, 0xB2},
    {XF86XK_AudioPlay, 0xB3},
    {XF86XK_Mail, 0xB4},
    {XF86XK_AudioMedia, 0xB5},
    {XF86XK_Launch0, 0xB6},
    {XF86XK_Launch1, 0xB7},
    {XF86XK_Sleep, 0x5F},
    // Punctuation keys: the US names of the OEM keys.
    {XK_semicolon, 0xBA},
    {XK_colon, 0xBA},
    {XK_equal, 0xBB},
    {XK_plus, 0xBB},
    {XK_comma, 0xBC},
    {XK_less, 0xBC},
    {XK_minus, 0xBD},
    {XK_underscore, 0xBD},
    {XK_period, 0xBE},
    {XK_greater, 0xBE},
    {XK_slash, 0xBF},
    {XK_question, 0xBF},
    {XK_grave, 0xC0},
    {XK_asciitilde, 0xC0},
    {XK_bracketleft, 0xDB},
    {XK_braceleft, 0xDB},
    {XK_backslash, 0xDC},
    {XK_bar, 0xDC},
    {XK_bracketright, 0xDD},
    {XK_braceright, 0xDD},
    {XK_apostrophe, 0xDE},
    {XK_quotedbl, 0xDE},
};

// The 102nd key of ISO keyboards (between Left Shift and Z) is VK_OEM_102 whatever it holds.
constexpr unsigned KEYCODE_ISO_102 = 94;

// The typing keys by their place on the keyboard (evdev keycodes, US names), for layouts
// that put no Latin letter or US punctuation there (Cyrillic, the German umlauts): they
// are still ordinary typing keys, not VK_PACKET.
constexpr std::pair<unsigned, std::uint8_t> POSITIONS[] = {
    {10, '1'}, {11, '2'},  {12, '3'},  {13, '4'},  {14, '5'},  {15, '6'},  {16, '7'},  {17, '8'},
    {18, '9'}, {19, '0'},  {20, 0xBD}, {21, 0xBB}, {24, 'Q'},  {25, 'W'},  {26, 'E'},  {27, 'R'},
    {28, 'T'}, {29, 'Y'},  {30, 'U'},  {31, 'I'},  {32, 'O'},  {33, 'P'},  {34, 0xDB}, {35, 0xDD},
    {38, 'A'}, {39, 'S'},  {40, 'D'},  {41, 'F'},  {42, 'G'},  {43, 'H'},  {44, 'J'},  {45, 'K'},
    {46, 'L'}, {47, 0xBA}, {48, 0xDE}, {49, 0xC0}, {51, 0xDC}, {52, 'Z'},  {53, 'X'},  {54, 'C'},
    {55, 'V'}, {56, 'B'},  {57, 'N'},  {58, 'M'},  {59, 0xBC}, {60, 0xBE}, {61, 0xBF}, {94, 0xE2},
};

std::uint8_t letter_or_digit(unsigned long ks) {
    if (ks >= XK_a && ks <= XK_z) {
        return static_cast<std::uint8_t>('A' + (ks - XK_a));
    }
    if (ks >= XK_A && ks <= XK_Z) {
        return static_cast<std::uint8_t>(ks);
    }
    if (ks >= XK_0 && ks <= XK_9) {
        return static_cast<std::uint8_t>(ks);
    }
    return 0;
}

std::uint8_t numpad(unsigned long ks) {
    if (ks >= XK_KP_0 && ks <= XK_KP_9) {
        return static_cast<std::uint8_t>(0x60 + (ks - XK_KP_0));
    }
    return 0;
}

std::uint8_t function_key(unsigned long ks) {
    if (ks >= XK_F1 && ks <= XK_F24) {
        return static_cast<std::uint8_t>(0x70 + (ks - XK_F1));
    }
    return 0;
}

std::uint8_t fixed(unsigned long ks) {
    for (const auto& entry : FIXED) {
        if (entry.keysym == ks) {
            return entry.vk;
        }
    }
    return 0;
}

} // namespace

std::uint8_t vk_for_keycode(unsigned keycode, std::span<const unsigned long> keysyms) {
    if (keycode == KEYCODE_RIGHT_CTRL) {
        return static_cast<std::uint8_t>(VK_RCONTROL);
    }
    if (keycode == KEYCODE_RIGHT_ALT) {
        return static_cast<std::uint8_t>(VK_RMENU);
    }
    // A numpad key keeps its digit code whichever NumLock level the keymap lists first.
    for (unsigned long ks : keysyms) {
        if (std::uint8_t vk = numpad(ks)) {
            return vk;
        }
    }
    const unsigned long base = keysyms.empty() ? 0 : keysyms[0];
    if (std::uint8_t vk = function_key(base)) {
        return vk;
    }
    if (std::uint8_t vk = fixed(base)) {
        // A digit on the shifted level (AZERTY's number row) names the key better than
        // its unshifted punctuation.
        if (keysyms.size() > 1 && letter_or_digit(keysyms[1]) >= '0' &&
            letter_or_digit(keysyms[1]) <= '9') {
            return letter_or_digit(keysyms[1]);
        }
        return keycode == KEYCODE_ISO_102 ? 0xE2 : vk;
    }
    // Letters and digits: the first Latin one on the key, so a key keeps its letter code
    // on a layout whose first group is not Latin.
    for (unsigned long ks : keysyms) {
        if (std::uint8_t vk = letter_or_digit(ks)) {
            return vk;
        }
    }
    for (unsigned long ks : keysyms) {
        if (std::uint8_t vk = fixed(ks)) {
            return keycode == KEYCODE_ISO_102 ? 0xE2 : vk;
        }
    }
    const bool has_symbol = base != 0;
    for (auto [position, vk] : POSITIONS) {
        if (has_symbol && position == keycode) {
            return vk;
        }
    }
    return static_cast<std::uint8_t>(VK_PACKET);
}

std::array<std::uint8_t, 256> vk_table(unsigned first_keycode, int per_keycode,
                                       std::span<const unsigned long> keysyms) {
    std::array<std::uint8_t, 256> table{};
    if (per_keycode <= 0) {
        return table;
    }
    const std::size_t row = static_cast<std::size_t>(per_keycode);
    for (std::size_t i = 0; (i + 1) * row <= keysyms.size(); ++i) {
        const std::size_t keycode = first_keycode + i;
        if (keycode >= table.size()) {
            break;
        }
        table[keycode] =
            vk_for_keycode(static_cast<unsigned>(keycode), keysyms.subspan(i * row, row));
    }
    return table;
}

bool vk_matches(std::uint32_t wanted, std::uint8_t specific) {
    if (specific == 0) {
        return false;
    }
    if (wanted == specific) {
        return true;
    }
    switch (wanted) {
    case VK_SHIFT:
        return specific == VK_LSHIFT || specific == VK_RSHIFT;
    case VK_CONTROL:
        return specific == VK_LCONTROL || specific == VK_RCONTROL;
    case VK_MENU:
        return specific == VK_LMENU || specific == VK_RMENU;
    default:
        return false;
    }
}

} // namespace quorvel::platform::x11
