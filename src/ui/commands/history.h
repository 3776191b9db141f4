// The history page's commands: the rows, their removal, a row's retry, and the clearing of
// every stored datum.
//
// Threads: get_history, clear_history and delete_history_entry on the main thread;
// retry_transcription and clear_all_data on a thread of the command pool, which the retry
// holds for its whole pipeline (ports.h).
#pragma once

#include "platform/common/error.h"
#include "src/ui/commands/dispatcher.h"

#include <string>
#include <string_view>

namespace quorvel {

// The refusal of a retry_transcription whose row's retry still runs.
inline constexpr std::string_view RETRY_ALREADY_RUNNING_TEXT =
    "A retry of this entry is already running";

// Whether `name` has the extension "log" (the part after its last dot; a name whose only
// dot is its first character has none).
bool has_log_extension(std::string_view name);

namespace command_bodies {

[[nodiscard]] Result<std::string> get_history(const CommandArgs& args);
[[nodiscard]] Result<std::string> clear_history(const CommandArgs& args);
[[nodiscard]] Result<std::string> delete_history_entry(const CommandArgs& args);
// One retry per row at a time: a second call for a row whose retry still runs is refused
// (RETRY_ALREADY_RUNNING_TEXT) before anything is read or sent, so a page that calls again
// cannot send the same recording to the service twice at once. The pipeline runs to its
// end on an io_context of its own, so it never waits on, nor holds, a worker of the run
// time that carries the dictation's speech session.
[[nodiscard]] Result<std::string> retry_transcription(const CommandArgs& args);
// The rows, the recordings folder and the log files lying directly in the data folder.
[[nodiscard]] Result<std::string> clear_all_data(const CommandArgs& args);

} // namespace command_bodies

} // namespace quorvel
