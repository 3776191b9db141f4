// Shortcut texts as the settings page writes them, and the ones it must refuse.
#include "shell/global_shortcut.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace quorvel::shell {
namespace {

struct Case {
    const char* text;
    bool ok;
    std::uint32_t modifiers;
    std::uint32_t keysym;
    const char* error_part; // a piece the error text must name
};

const Case CASES[] = {
    {"CmdOrCtrl+Shift+B", true, MOD_CTRL | MOD_SHIFT, XK_b, ""},
    {"Alt+Space", true, MOD_ALT, XK_space, ""},
    {"Escape", true, MOD_NONE, XK_Escape, ""},
    {"AltGr+Escape", true, MOD_ALTGR, XK_Escape, ""},
    {"altgr+B", true, MOD_ALTGR, XK_b, ""},
    {"CmdOrCtrl+Alt+F5", true, MOD_CTRL | MOD_ALT, XK_F5, ""},
    {"CmdOrCtrl+F12", true, MOD_CTRL, XK_F12, ""},
    {"CmdOrCtrl+K", true, MOD_CTRL, XK_k, ""},
    {"cmdorctrl+shift+b", true, MOD_CTRL | MOD_SHIFT, XK_b, ""},
    {"CommandOrControl+7", true, MOD_CTRL, XK_7, ""},
    {"Ctrl+Digit7", true, MOD_CTRL, XK_7, ""},
    {"Ctrl+KeyQ", true, MOD_CTRL, XK_q, ""},
    {"Super+Up", true, MOD_SUPER, XK_Up, ""},
    {"CmdOrCtrl+PageDown", true, MOD_CTRL, XK_Next, ""},
    {"CmdOrCtrl+-", true, MOD_CTRL, XK_minus, ""},
    {"CmdOrCtrl+=", true, MOD_CTRL, XK_equal, ""},
    {"CmdOrCtrl+[", true, MOD_CTRL, XK_bracketleft, ""},
    {"CmdOrCtrl+]", true, MOD_CTRL, XK_bracketright, ""},
    {"CmdOrCtrl+\\", true, MOD_CTRL, XK_backslash, ""},
    {"CmdOrCtrl+;", true, MOD_CTRL, XK_semicolon, ""},
    {"CmdOrCtrl+'", true, MOD_CTRL, XK_apostrophe, ""},
    {"CmdOrCtrl+,", true, MOD_CTRL, XK_comma, ""},
    {"CmdOrCtrl+.", true, MOD_CTRL, XK_period, ""},
    {"CmdOrCtrl+/", true, MOD_CTRL, XK_slash, ""},
    {"CmdOrCtrl+`", true, MOD_CTRL, XK_grave, ""},
    {"Shift+Enter", true, MOD_SHIFT, XK_Return, ""},
    {"Ctrl+Backspace", true, MOD_CTRL, XK_BackSpace, ""},
    {" CmdOrCtrl + Shift + B ", true, MOD_CTRL | MOD_SHIFT, XK_b, ""},
    {"", false, 0, 0, "Empty"},
    {"   ", false, 0, 0, "Empty"},
    {"CmdOrCtrl+Numpad1", false, 0, 0, "Numpad1"},
    {"Hyper+B", false, 0, 0, "Hyper"},
    {"CmdOrCtrl+Shift", false, 0, 0, "modifier"},
    {"CmdOrCtrl+", false, 0, 0, "No key"},
    {"Ctrl+Ctrl+B", false, 0, 0, "repeated"},
    {"+B", false, 0, 0, "Empty part"},
    {"F25", false, 0, 0, "F25"},
    {"Ctrl+AB", false, 0, 0, "AB"},
};

TEST(ShortcutText, ParsesWhatThePagesWriteAndRefusesTheRest) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? parsed->text() : parsed.error().text());
        if (c.ok) {
            EXPECT_EQ(parsed->modifiers, c.modifiers);
            EXPECT_EQ(parsed->keysym, c.keysym);
        } else {
            EXPECT_NE(parsed.error().text().find(c.error_part), std::string::npos)
                << parsed.error().text();
        }
    }
}

TEST(ShortcutText, SpellingsOfOneCombinationAreTheSameShortcut) {
    auto a = parse_shortcut("CmdOrCtrl+Shift+B");
    auto b = parse_shortcut("control+SHIFT+b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->text(), "Ctrl+Shift+B");
    auto c = parse_shortcut("CmdOrCtrl+Alt+B");
    ASSERT_TRUE(c);
    EXPECT_NE(*a, *c);
    auto d = parse_shortcut("altgr+ctrl+esc");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->text(), "Ctrl+AltGr+Escape");
}

// The printed form is what error messages name: it must be a text the user can write back
// into the settings. X's own names ("Prior", "apostrophe", "Caps_Lock") are not.
TEST(ShortcutText, PrintedShortcutParsesBackToItself) {
    const struct {
        const char* text;
        const char* printed;
    } printed[] = {
        {"CmdOrCtrl+PageUp", "Ctrl+PageUp"},
        {"CmdOrCtrl+PageDown", "Ctrl+PageDown"},
        {"Ctrl+'", "Ctrl+'"},
        {"Ctrl+Quote", "Ctrl+'"},
        {"Ctrl+`", "Ctrl+`"},
        {"Alt+PrintScreen", "Alt+PrintScreen"},
        {"Super+CapsLock", "Super+CapsLock"},
        {"NumLock", "NumLock"},
        {"Shift+Return", "Shift+Enter"},
        {"option+meta+f24", "Alt+Super+F24"},
        {"Ctrl+Minus", "Ctrl+-"},
        {"Ctrl+KeyQ", "Ctrl+Q"},
    };
    for (const auto& c : printed) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(parsed->text(), c.printed);
    }
    for (const Case& c : CASES) {
        if (!c.ok) {
            continue;
        }
        SCOPED_TRACE(c.text);
        auto parsed = parse_shortcut(c.text);
        ASSERT_TRUE(parsed);
        auto again = parse_shortcut(parsed->text());
        ASSERT_TRUE(again) << parsed->text() << ": " << again.error().text();
        EXPECT_EQ(*again, *parsed);
    }
}

} // namespace
} // namespace quorvel::shell
