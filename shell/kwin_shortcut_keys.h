// A shortcut as kglobalaccel takes it: one Qt key code, Qt::Key of the key or'ed with the
// Qt modifier bits (Qt::CTRL, SHIFT, ALT, META). Pure; private to the shell.
#pragma once

#include "platform/common/error.h"
#include "shell/global_shortcut.h"

#include <cstdint>

namespace quorvel::shell {

// Fails for a key Qt has no code for, and for what never reaches a shortcut on KWin:
// - AltGr: KWin gives its shortcuts no third-level modifier; a key pressed with AltGr held
//   reaches the shortcut of the key without it.
// - Shift with a digit or punctuation key: KWin gives its shortcuts the character the
//   layout types with Shift (Ctrl+Shift+7 is Ctrl+& on "us"), which depends on the layout.
// - Ctrl+Alt+F1 to F12: the keymap makes them switch to a virtual terminal.
[[nodiscard]] Result<std::int32_t> kwin_key_code(const Shortcut& shortcut);

} // namespace quorvel::shell
