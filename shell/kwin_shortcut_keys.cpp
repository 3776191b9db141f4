#include "shell/kwin_shortcut_keys.h"

#include <X11/keysym.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::shell {

namespace {

// Qt::KeyboardModifier bits as Qt's key codes carry them.
constexpr std::int32_t QT_SHIFT = 0x02000000;
constexpr std::int32_t QT_CTRL = 0x04000000;
constexpr std::int32_t QT_ALT = 0x08000000;
constexpr std::int32_t QT_META = 0x10000000;

// Qt::Key of the keys without a printable character; F1 to F24 follow each other.
constexpr std::int32_t QT_KEY_F1 = 0x01000030;
constexpr std::array<std::pair<std::uint32_t, std::int32_t>, 19> SPECIAL_KEYS{{
    {XK_Escape, 0x01000000}, {XK_Tab, 0x01000001},       {XK_BackSpace, 0x01000003},
    {XK_Return, 0x01000004}, {XK_Insert, 0x01000006},    {XK_Delete, 0x01000007},
    {XK_Pause, 0x01000008},  {XK_Print, 0x01000009},     {XK_Home, 0x01000010},
    {XK_End, 0x01000011},    {XK_Left, 0x01000012},      {XK_Up, 0x01000013},
    {XK_Right, 0x01000014},  {XK_Down, 0x01000015},      {XK_Prior, 0x01000016},
    {XK_Next, 0x01000017},   {XK_Caps_Lock, 0x01000024}, {XK_Num_Lock, 0x01000025},
    {XK_space, 0x20},
}};

std::optional<std::int32_t> qt_key(std::uint32_t keysym) {
    // Latin-1 keysyms are their characters, and Qt names a letter by its capital.
    if (keysym >= XK_a && keysym <= XK_z) {
        return static_cast<std::int32_t>(keysym - XK_a + 'A');
    }
    if (keysym > XK_space && keysym <= XK_asciitilde) {
        return static_cast<std::int32_t>(keysym);
    }
    if (keysym >= XK_F1 && keysym <= XK_F24) {
        return QT_KEY_F1 + static_cast<std::int32_t>(keysym - XK_F1);
    }
    for (const auto& [sym, key] : SPECIAL_KEYS) {
        if (sym == keysym) {
            return key;
        }
    }
    return std::nullopt;
}

} // namespace

Result<std::int32_t> kwin_key_code(const Shortcut& shortcut) {
    const std::string text = shortcut.text();
    if ((shortcut.modifiers & MOD_ALTGR) != 0) {
        const Shortcut without{shortcut.modifiers & ~MOD_ALTGR, shortcut.keysym};
        return fail("KWin's shortcuts see no AltGr: " + text + " reaches the shortcut " +
                    without.text());
    }
    const bool printable = shortcut.keysym > XK_space && shortcut.keysym <= XK_asciitilde;
    const bool letter = shortcut.keysym >= XK_a && shortcut.keysym <= XK_z;
    if ((shortcut.modifiers & MOD_SHIFT) != 0 && printable && !letter) {
        return fail("KWin's shortcuts see Shift with this key as the character it types: " + text +
                    " cannot be bound");
    }
    const std::uint32_t ctrl_alt = MOD_CTRL | MOD_ALT;
    if ((shortcut.modifiers & ctrl_alt) == ctrl_alt && shortcut.keysym >= XK_F1 &&
        shortcut.keysym <= XK_F12) {
        return fail(text + " switches to a virtual terminal");
    }
    const auto key = qt_key(shortcut.keysym);
    if (!key) {
        return fail("The key of " + text + " has no Qt key code");
    }
    std::int32_t code = *key;
    if ((shortcut.modifiers & MOD_CTRL) != 0) {
        code |= QT_CTRL;
    }
    if ((shortcut.modifiers & MOD_SHIFT) != 0) {
        code |= QT_SHIFT;
    }
    if ((shortcut.modifiers & MOD_ALT) != 0) {
        code |= QT_ALT;
    }
    if ((shortcut.modifiers & MOD_SUPER) != 0) {
        code |= QT_META;
    }
    return code;
}

} // namespace quorvel::shell
