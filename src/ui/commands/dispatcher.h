// The dispatcher's mechanics over a table of commands: finding the row, taking its
// arguments, running its body where the row says, and answering the call. The program's
// own table is in table.h, the bodies in the group files beside it.
//
// Contract:
// - Called by the shell on the main (GTK) thread, one call at a time (shell/command.h).
// - Returns false when the name is not in the table (compared exactly, case and blanks
//   included); the call is then left unanswered and the shell rejects it with
//   "Command {} not found".
// - Returns true otherwise, and the call is answered exactly once. A MainThread row runs
//   inside dispatch_command on the calling thread, holding the event loop for as long as
//   its body takes, and is answered before dispatch_command returns. An OwnThread row is
//   moved whole into a job handed to `spawn` and answered from that job, on the spawner's
//   thread; when `spawn` refuses the job it is answered at once with
//   commands_busy_text(name). The program's spawner is the command pool (command_pool.h).
// - Arguments are taken in table order before any body runs (on the body's thread); the
//   first that cannot be taken answers with "state not managed for field `{}` on command
//   `{}`. You must call `.manage()` before using this command" or "invalid args `{}` for
//   command `{}`: {}".
// - The dispatcher holds no state and takes no lock; the bodies lock what they touch.
#pragma once

#include "shell/app.h"
#include "shell/command.h"
#include "src/data/settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// Runs an OwnThread command's job on another thread, nobody waiting for it, and returns
// true; or refuses it (false), and the job is dropped unrun. The job may block for as long
// as its body takes.
using TaskSpawner = std::function<bool(std::function<void()> job)>;

// The answer to an OwnThread command that the spawner refused.
[[nodiscard]] std::string commands_busy_text(std::string_view command);

// Where a command's body runs.
enum class CommandRuns {
    MainThread, // inside dispatch_command, on the thread that delivered the call
    OwnThread,  // in the job handed to the spawner, off the main thread
};

// What one command takes, in its order.
struct CommandArg {
    enum class Kind { App, State, Settings, Id, Language, Enabled, X, Y };
    Kind kind;
    std::string_view name; // the parameter name (State) or the key (named values)
    // State only: looks the object up in the state registry (null when missing).
    std::function<std::shared_ptr<void>(const shell::App&)> lookup;
};

template <typename T> CommandArg state_arg(std::string_view field) {
    return {CommandArg::Kind::State, field, [](const shell::App& app) {
                return std::static_pointer_cast<void>(app.state<T>());
            }};
}
CommandArg app_arg();
CommandArg named_arg(CommandArg::Kind kind); // key from the kind: "settings", "id", ...

// The arguments as taken; only those the command lists are set.
struct CommandArgs {
    const shell::App* app = nullptr;
    std::map<std::string_view, std::shared_ptr<void>> states;
    std::optional<AppSettings> settings;
    std::optional<std::int64_t> id;
    std::optional<std::string> language;
    std::optional<bool> enabled;
    std::optional<double> x;
    std::optional<double> y;

    template <typename T> [[nodiscard]] std::shared_ptr<T> state(std::string_view field) const {
        auto it = states.find(field);
        return it == states.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }
};

// A body answers JSON text (null, true, a string, ...) or an error text.
using CommandBody = std::function<Result<std::string>(const CommandArgs& args)>;

struct CommandSpec {
    std::string_view name;
    CommandRuns runs;
    std::vector<CommandArg> args;
    CommandBody body;
};

// Takes one argument into `out`; the error is the call's whole failure text.
[[nodiscard]] Status take_argument(const CommandArg& arg, std::string_view command,
                                   const shell::App& app, const shell::CommandCall& call,
                                   CommandArgs& out);

bool dispatch_command(std::span<const CommandSpec> table, const shell::App& app,
                      shell::CommandCall& call, const TaskSpawner& spawn);

} // namespace quorvel
