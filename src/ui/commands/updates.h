// The update commands, on the update schedule's state (src/ui/update_schedule.h).
//
// Threads: restart_to_update on the main thread; check_for_update on a thread of the
// command pool, since it blocks on the network (ports.h).
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>

namespace quorvel::command_bodies {

[[nodiscard]] Result<std::string> restart_to_update(const CommandArgs& args);
[[nodiscard]] Result<std::string> check_for_update(const CommandArgs& args);

} // namespace quorvel::command_bodies
