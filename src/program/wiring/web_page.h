// The web-page shortcut's ports on the running program: the shell's global shortcuts and
// opener, and the system clock.
#pragma once

#include "shell/app.h"
#include "src/ui/web_shortcut.h"

namespace quorvel {

WebPagePorts shell_web_page_ports(const shell::App& app);

} // namespace quorvel
