// Shortcut texts as kglobalaccel's Qt key codes: one row per kind of key and modifier.
#include "shell/kwin_shortcut_keys.h"

#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

struct Case {
    const char* text;
    std::int32_t code; // 0: refused
};

const Case CASES[] = {
    {"CmdOrCtrl+Shift+Space", 0x04000000 | 0x02000000 | 0x20},
    {"CmdOrCtrl+Shift+B", 0x04000000 | 0x02000000 | 'B'},
    {"Escape", 0x01000000},
    {"Ctrl+Escape", 0x04000000 | 0x01000000},
    {"Alt+Escape", 0x08000000 | 0x01000000},
    {"Super+Up", 0x10000000 | 0x01000013},
    {"CmdOrCtrl+Shift+F5", 0x04000000 | 0x02000000 | 0x01000034},
    {"F24", 0x01000047},
    {"Ctrl+7", 0x04000000 | '7'},
    {"Ctrl+-", 0x04000000 | '-'},
    {"Ctrl+`", 0x04000000 | '`'},
    {"Ctrl+PageDown", 0x04000000 | 0x01000017},
    {"Ctrl+Enter", 0x04000000 | 0x01000004},
    {"Backspace", 0x01000003},
    {"Delete", 0x01000007},
    {"PrintScreen", 0x01000009},
    {"Shift+F5", 0x02000000 | 0x01000034},
    {"Ctrl+Alt+F13", 0x04000000 | 0x08000000 | 0x0100003c},
    {"Ctrl+Shift+Tab", 0x04000000 | 0x02000000 | 0x01000001},
    {"AltGr+Escape", 0},
    {"Ctrl+Shift+7", 0},
    {"Ctrl+Shift+-", 0},
    {"Ctrl+Alt+F5", 0},
};

class KwinKeyCode : public ::testing::TestWithParam<Case> {};

TEST_P(KwinKeyCode, IsQtsCodeOfTheKeyAndItsModifiers) {
    const Case& row = GetParam();
    auto shortcut = parse_shortcut(row.text);
    ASSERT_TRUE(shortcut) << shortcut.error().text();
    auto code = kwin_key_code(*shortcut);
    if (row.code == 0) {
        ASSERT_FALSE(code);
        EXPECT_NE(code.error().text().find(shortcut->text()), std::string::npos);
        return;
    }
    ASSERT_TRUE(code) << code.error().text();
    EXPECT_EQ(*code, row.code) << std::hex << *code;
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, KwinKeyCode, ::testing::ValuesIn(CASES));

} // namespace
} // namespace quorvel::shell
