// The overlay's command: the place where the user dropped it.
//
// Threads: on the main thread (ports.h).
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>

namespace quorvel::command_bodies {

// `x` and `y` from the call, the primary monitor from the ports' monitor query; answers
// null.
[[nodiscard]] Result<std::string> save_overlay_position(const CommandArgs& args);

} // namespace quorvel::command_bodies
