// A shortcut in sway's binding syntax: modifier names and the xkb keysym name joined by
// "+" ("Ctrl+Shift+b", "Escape", "Mod1+space"). Pure; private to the shell.
#pragma once

#include "platform/common/error.h"
#include "shell/global_shortcut.h"

#include <string>

namespace quorvel::shell {

// Fails for a keysym that has no name.
[[nodiscard]] Result<std::string> sway_combo(const Shortcut& shortcut);

} // namespace quorvel::shell
