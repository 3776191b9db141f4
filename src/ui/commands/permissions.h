// The onboarding page's commands: the microphone, accessibility, and the key simulator that
// typing and pasting go through.
//
// Threads: all of them on the main thread (ports.h); request_microphone holds it for the
// probe's 200 ms.
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>

namespace quorvel::command_bodies {

[[nodiscard]] Result<std::string> check_microphone(const CommandArgs& args);
[[nodiscard]] Result<std::string> request_microphone(const CommandArgs& args);
// check_accessibility and request_accessibility: the platform asks no permission for
// accessibility, so it is always granted.
[[nodiscard]] Result<std::string> accessibility_granted(const CommandArgs& args);
[[nodiscard]] Result<std::string> initialize_key_simulator(const CommandArgs& args);

} // namespace quorvel::command_bodies
