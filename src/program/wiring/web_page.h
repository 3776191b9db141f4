// The web-page shortcut's ports on the running program: the shell's global shortcuts and
// opener, and the clock of its debounce.
//
// Threads: built once on the main thread (setup_app); the ports are called on the main
// thread, where the shortcut's handler and the settings commands run.
#pragma once

#include "shell/app.h"
#include "src/ui/web_shortcut.h"

#include <cstdint>
#include <functional>

namespace quorvel {

WebPagePorts shell_web_page_ports(const shell::App& app,
                                  std::function<std::uint64_t()> wall_clock_ms);

} // namespace quorvel
