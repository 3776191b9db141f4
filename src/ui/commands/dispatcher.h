// The command dispatcher: every call a page makes into native code, other than the
// shell's own "plugin:" operations, arrives at dispatch_command.
//
// Contract:
// - Called by the shell on the main (GTK) thread, one call at a time (shell/command.h).
// - Returns false when the name is not one of the 24 commands (compared exactly, case and
//   blanks included); the call is then left unanswered and the shell rejects it with
//   "Command {} not found".
// - Returns true otherwise, and the call is answered exactly once: a synchronous command
//   before dispatch_command returns (its body runs on the calling thread, holding the
//   event loop for as long as it takes); an asynchronous one (retry_transcription,
//   clear_all_data, check_for_update) later, from the job handed to `spawn`, which must
//   run it on another thread and never wait for it, or at once with
//   commands_busy_text(name) when `spawn` refuses the job. Those bodies block (the
//   network, the retry's own io_context and its typing, file removal): the program's
//   spawner runs them on the command pool (command_pool.h), never on a worker of the
//   asynchronous run time, so none of them can hold the run time that carries the speech
//   sessions. At most 4 run at once and 32 more wait their turn (their pages' calls stay
//   pending meanwhile); a call beyond that is refused at once.
// - Arguments are taken in table order before any body runs; the first that cannot be
//   taken answers with "state not managed for field `{}` on command `{}`. You must call
//   `.manage()` before using this command" or "invalid args `{}` for command `{}`: {}".
// - The dispatcher holds no state and takes no lock; the bodies lock what they touch.
//
// Wiring (src/program/startup.cpp):
// builder.on_command(make_command_handler(command_pool_spawner())).
#pragma once

#include "shell/app.h"
#include "shell/command.h"
#include "src/data/settings.h"
#include "src/ui/commands/command_pool.h"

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

// Runs an asynchronous command's job elsewhere, nobody waiting for it, and returns true; or
// refuses it (false), and the job is dropped unrun. The job may block for as long as its
// body takes.
using TaskSpawner = std::function<bool(std::function<void()> job)>;

// The program's spawner: the jobs on a CommandPool of `limits`.
[[nodiscard]] TaskSpawner command_pool_spawner(CommandPoolLimits limits = {});

// The answer to an asynchronous command that the spawner refused.
[[nodiscard]] std::string commands_busy_text(std::string_view command);

enum class CommandRuns { EventLoop, RunTime };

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

// The 24 commands (bodies: src/ui/commands/ports.h and the modules they call).
[[nodiscard]] const std::vector<CommandSpec>& command_table();

// Takes one argument into `out`; the error is the call's whole failure text.
[[nodiscard]] Status take_argument(const CommandArg& arg, std::string_view command,
                                   const shell::App& app, const shell::CommandCall& call,
                                   CommandArgs& out);

bool dispatch_command(const shell::App& app, shell::CommandCall& call, const TaskSpawner& spawn);
// The same over any table (tests run it over tables of their own).
bool dispatch_command(std::span<const CommandSpec> table, const shell::App& app,
                      shell::CommandCall& call, const TaskSpawner& spawn);

[[nodiscard]] shell::CommandHandler make_command_handler(TaskSpawner spawn);

} // namespace quorvel
