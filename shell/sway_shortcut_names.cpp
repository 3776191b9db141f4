#include "shell/sway_shortcut_names.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace quorvel::shell {

Result<std::string> sway_combo(const Shortcut& shortcut) {
    // sway's names; Mod1 is Alt, Mod4 Super and Mod5 the third level (AltGr) of the usual
    // keymaps, as on X11.
    static constexpr std::array<std::pair<std::uint32_t, const char*>, 5> MODIFIERS = {{
        {MOD_CTRL, "Ctrl"},
        {MOD_SHIFT, "Shift"},
        {MOD_ALT, "Mod1"},
        {MOD_ALTGR, "Mod5"},
        {MOD_SUPER, "Mod4"},
    }};
    char name[64] = {};
    if (shortcut.keysym == 0 || xkb_keysym_get_name(shortcut.keysym, name, sizeof name) <= 0) {
        return fail("The key of " + shortcut.text() + " has no name");
    }
    std::string combo;
    for (const auto& [bit, modifier] : MODIFIERS) {
        if ((shortcut.modifiers & bit) != 0) {
            combo += std::string(modifier) + "+";
        }
    }
    return combo + name;
}

} // namespace quorvel::shell
