// The settings page's commands: the record itself, the pause of the global shortcuts while
// the page captures a new one, the interface language, and the web page.
//
// Threads: all of them on the main thread (ports.h).
//
// save_settings writes the page's record except the overlay place and launch_at_login,
// which other commands own and the page only echoes: those keep what the file holds. Its
// follow-ups run in this order: the dictation shortcut, the push-to-talk key, the web-page
// shortcut, each only when its field changed.
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>

namespace quorvel::command_bodies {

[[nodiscard]] Result<std::string> get_settings(const CommandArgs& args);
[[nodiscard]] Result<std::string> save_settings(const CommandArgs& args);
[[nodiscard]] Result<std::string> pause_shortcut(const CommandArgs& args);
[[nodiscard]] Result<std::string> resume_shortcut(const CommandArgs& args);
[[nodiscard]] Result<std::string> get_ui_language(const CommandArgs& args);
[[nodiscard]] Result<std::string> set_ui_language(const CommandArgs& args);
[[nodiscard]] Result<std::string> open_web_window(const CommandArgs& args);
[[nodiscard]] Result<std::string> close_web_window_cmd(const CommandArgs& args);

} // namespace quorvel::command_bodies
