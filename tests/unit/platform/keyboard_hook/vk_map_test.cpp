// Keycode → virtual-key code through keymap rows as a server reports them.
#include "platform/keys/vk_map_x11.h"

#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <vector>

namespace quorvel::platform::x11 {
namespace {

struct Row {
    const char* what;
    unsigned keycode;
    std::vector<unsigned long> keysyms;
    unsigned vk;
};

TEST(VkMap, KeycodeRowsGiveWindowsCodes) {
    const std::vector<Row> rows = {
        {"letter", 38, {XK_a, XK_A}, 0x41},
        {"letter on a non-Latin first group",
         38,
         {XK_Cyrillic_ef, XK_Cyrillic_EF, XK_a, XK_A},
         0x41},
        {"digit", 10, {XK_1, XK_exclam}, 0x31},
        {"AZERTY digit key", 10, {XK_ampersand, XK_1}, 0x31},
        {"AZERTY minus/6 key", 15, {XK_minus, XK_6}, 0x36},
        {"F1", 67, {XK_F1}, 0x70},
        {"F24", 202, {XK_F24}, 0x87},
        {"Right Ctrl by keycode", 105, {XK_Control_R}, 0xA3},
        {"Right Ctrl keycode whatever it holds", 105, {XK_Multi_key}, 0xA3},
        {"Right Alt as AltGr", 108, {XK_ISO_Level3_Shift}, 0xA5},
        {"Right Alt", 108, {XK_Alt_R, XK_Meta_R}, 0xA5},
        {"Left Ctrl", 37, {XK_Control_L}, 0xA2},
        {"Left Shift", 50, {XK_Shift_L}, 0xA0},
        {"Right Shift", 62, {XK_Shift_R}, 0xA1},
        {"Left Alt", 64, {XK_Alt_L, XK_Meta_L}, 0xA4},
        {"Left Win", 133, {XK_Super_L}, 0x5B},
        {"Caps Lock", 66, {XK_Caps_Lock}, 0x14},
        {"Num Lock", 77, {XK_Num_Lock}, 0x90},
        {"Scroll Lock", 78, {XK_Scroll_Lock}, 0x91},
        {"Return", 36, {XK_Return}, 0x0D},
        {"Tab", 23, {XK_Tab, XK_ISO_Left_Tab}, 0x09},
        {"space", 65, {XK_space}, 0x20},
        {"Escape", 9, {XK_Escape}, 0x1B},
        {"Home", 110, {XK_Home}, 0x24},
        {"Left", 113, {XK_Left}, 0x25},
        {"Delete", 119, {XK_Delete}, 0x2E},
        {"numpad 1 with NumLock off first", 87, {XK_KP_End, XK_KP_1}, 0x61},
        {"numpad add", 86, {XK_KP_Add}, 0x6B},
        {"numpad enter", 104, {XK_KP_Enter}, 0x0D},
        {"semicolon", 47, {XK_semicolon, XK_colon}, 0xBA},
        {"equal", 21, {XK_equal, XK_plus}, 0xBB},
        {"comma", 59, {XK_comma, XK_less}, 0xBC},
        {"slash", 61, {XK_slash, XK_question}, 0xBF},
        {"grave", 49, {XK_grave, XK_asciitilde}, 0xC0},
        {"bracket", 34, {XK_bracketleft, XK_braceleft}, 0xDB},
        {"apostrophe", 48, {XK_apostrophe, XK_quotedbl}, 0xDE},
        {"ISO 102nd key", 94, {XK_less, XK_greater}, 0xE2},
        {"volume up", 123, {XF86XK_AudioRaiseVolume}, 0xAF},
        {"Cyrillic-only key", 38, {XK_Cyrillic_ef, XK_Cyrillic_EF}, 0x41},
        {"German umlaut key", 47, {XK_odiaeresis, XK_Odiaeresis}, 0xBA},
        {"unknown vendor key", 200, {XF86XK_TouchpadToggle}, 0xE7},
        {"spare keycode mapped to a Unicode keysym", 250, {0x1004E2D, 0x1004E2D}, 0xE7},
        {"empty keycode", 250, {0ul, 0ul}, 0xE7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(vk_for_keycode(row.keycode, row.keysyms), row.vk) << row.what;
    }
}

TEST(VkMap, TableCoversTheKeymapRows) {
    const std::vector<unsigned long> keysyms = {XK_Escape, 0ul, XK_1, XK_exclam, XK_a, XK_A};
    const auto table = vk_table(9, 2, keysyms);
    EXPECT_EQ(table[8], 0);
    EXPECT_EQ(table[9], 0x1B);
    EXPECT_EQ(table[10], 0x31);
    EXPECT_EQ(table[11], 0x41);
    EXPECT_EQ(table[12], 0);
}

TEST(VkMap, GenericModifiersMatchBothSides) {
    EXPECT_TRUE(vk_matches(0x11, 0xA2));
    EXPECT_TRUE(vk_matches(0x11, 0xA3));
    EXPECT_FALSE(vk_matches(0x11, 0xA4));
    EXPECT_TRUE(vk_matches(0x12, 0xA5));
    EXPECT_TRUE(vk_matches(0x10, 0xA1));
    EXPECT_TRUE(vk_matches(0xA3, 0xA3));
    EXPECT_FALSE(vk_matches(0xA3, 0xA2));
    EXPECT_FALSE(vk_matches(0x41, 0));
}

} // namespace
} // namespace quorvel::platform::x11
