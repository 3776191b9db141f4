// The program's 24 commands: each name with where its body runs, what it takes in order,
// and its body (one file per group beside this one), served by the dispatcher.
//
// Wiring (src/program/startup.cpp):
// builder.on_command(make_command_handler(command_pool_spawner())).
//
// Threads: the table is built once, on first use, and only read after that; the handler
// runs on the main thread, as the dispatcher does (dispatcher.h), and each body where its
// row says.
#pragma once

#include "shell/app.h"
#include "shell/command.h"
#include "src/ui/commands/dispatcher.h"

#include <vector>

namespace quorvel {

[[nodiscard]] const std::vector<CommandSpec>& command_table();

// dispatch_command over command_table().
bool dispatch_command(const shell::App& app, shell::CommandCall& call, const TaskSpawner& spawn);

[[nodiscard]] shell::CommandHandler make_command_handler(TaskSpawner spawn);

} // namespace quorvel
