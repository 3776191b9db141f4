// The start-at-login commands, on the start-at-login manager the shell registers
// (`manager`). The stored launch_at_login follows only a change the manager made.
//
// Threads: all of them on the main thread (ports.h).
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>

namespace quorvel::command_bodies {

[[nodiscard]] Result<std::string> request_autostart(const CommandArgs& args);
[[nodiscard]] Result<std::string> get_launch_at_login(const CommandArgs& args);
[[nodiscard]] Result<std::string> set_launch_at_login(const CommandArgs& args);

} // namespace quorvel::command_bodies
