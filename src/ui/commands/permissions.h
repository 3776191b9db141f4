// The onboarding page's commands: the microphone, accessibility, the key simulator that
// typing and pasting go through, and whether the keys reach only X11 applications.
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
// is_x11_only_desktop: true on a Wayland desktop the program runs on through XWayland,
// where push-to-talk and typing reach only X11 applications (the main page warns).
[[nodiscard]] Result<std::string> is_x11_only_desktop(const CommandArgs& args);

} // namespace quorvel::command_bodies
