#include "src/ui/commands/dispatcher.h"

#include "shell/app.h"
#include "shell/autostart.h"
#include "src/data/history.h"
#include "src/data/json_text.h"
#include "src/dictation/overlay.h"
#include "src/dictation/recorder.h"
#include "src/ui/commands/ports.h"

#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

using Kind = CommandArg::Kind;
using nlohmann::json;

std::string_view key_of(Kind kind) {
    switch (kind) {
    case Kind::Settings:
        return "settings";
    case Kind::Id:
        return "id";
    case Kind::Language:
        return "language";
    case Kind::Enabled:
        return "enabled";
    case Kind::X:
        return "x";
    case Kind::Y:
        return "y";
    case Kind::App:
    case Kind::State:
        break;
    }
    return {};
}

std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", json_text::describe(value), expected);
}

// The reason a value cannot be read as the kind's type, or nothing when it can.
Status read_named(Kind kind, const json& value, CommandArgs& out) {
    switch (kind) {
    case Kind::Settings: {
        auto settings = parse_settings_argument(value);
        if (!settings) {
            return std::unexpected(settings.error());
        }
        out.settings = std::move(*settings);
        return {};
    }
    case Kind::Id:
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            out.id = value.get<std::int64_t>();
            return {};
        }
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                out.id = static_cast<std::int64_t>(n);
                return {};
            }
            return fail(fmt::format("invalid value: integer `{}`, expected i64", n));
        }
        return fail(invalid_type(value, "i64"));
    case Kind::Language:
        if (value.is_string()) {
            out.language = value.get<std::string>();
            return {};
        }
        return fail(invalid_type(value, "a string"));
    case Kind::Enabled:
        if (value.is_boolean()) {
            out.enabled = value.get<bool>();
            return {};
        }
        return fail(invalid_type(value, "a boolean"));
    case Kind::X:
    case Kind::Y:
        if (value.is_number()) {
            (kind == Kind::X ? out.x : out.y) = value.get<double>();
            return {};
        }
        return fail(invalid_type(value, "f64"));
    case Kind::App:
    case Kind::State:
        break;
    }
    return {};
}

std::shared_ptr<HistoryManager> history_of(const CommandArgs& args) {
    return args.state<HistoryManager>("history");
}

// ---- bodies -------------------------------------------------------------------------

Result<std::string> get_history(const CommandArgs& args) {
    auto rows = history_of(args)->list();
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return serialize_history_entries(*rows);
}

Result<std::string> clear_history(const CommandArgs& args) {
    if (auto ok = history_of(args)->clear(); !ok) {
        return std::unexpected(ok.error());
    }
    return null_reply();
}

Result<std::string> delete_history_entry(const CommandArgs& args) {
    if (auto ok = history_of(args)->remove(*args.id); !ok) {
        return std::unexpected(ok.error());
    }
    return null_reply();
}

Result<std::string> get_settings(const CommandArgs&) {
    return serialize_settings_compact(load_settings());
}

Result<std::string> close_web_window_cmd(const CommandArgs&) {
    return null_reply();
}

// The platform asks no permission for accessibility: always granted.
Result<std::string> accessibility_granted(const CommandArgs&) {
    return bool_reply(true);
}

std::vector<CommandSpec> build_table() {
    const CommandArg app = app_arg();
    const CommandArg history = state_arg<HistoryManager>("history");
    const CommandArg manager = state_arg<shell::AutostartManager>("manager");
    const CommandArg settings = named_arg(Kind::Settings);
    const CommandArg id = named_arg(Kind::Id);
    const CommandArg language = named_arg(Kind::Language);
    const CommandArg enabled = named_arg(Kind::Enabled);
    const CommandArg x = named_arg(Kind::X);
    const CommandArg y = named_arg(Kind::Y);
    constexpr auto loop = CommandRuns::EventLoop;
    constexpr auto task = CommandRuns::RunTime;
    const CommandArg recorder = state_arg<AudioRecorder>("recorder");
    return {
        {"get_history", loop, {history}, get_history},
        {"clear_history", loop, {history}, clear_history},
        {"delete_history_entry", loop, {history, id}, delete_history_entry},
        {"retry_transcription", task, {app, history, id}, command_bodies::retry_transcription},
        {"clear_all_data", task, {app, history}, command_bodies::clear_all_data},
        {"get_settings", loop, {}, get_settings},
        {"save_settings", loop, {app, settings}, command_bodies::save_settings},
        {"pause_shortcut", loop, {app}, command_bodies::pause_shortcut},
        {"resume_shortcut", loop, {app}, command_bodies::resume_shortcut},
        {"get_ui_language", loop, {}, command_bodies::get_ui_language},
        {"set_ui_language", loop, {app, language}, command_bodies::set_ui_language},
        {"open_web_window", loop, {app}, command_bodies::open_web_window},
        {"close_web_window_cmd", loop, {app}, close_web_window_cmd},
        {"check_microphone", loop, {}, command_bodies::check_microphone},
        {"request_microphone", loop, {}, command_bodies::request_microphone},
        {"check_accessibility", loop, {}, accessibility_granted},
        {"request_accessibility", loop, {}, accessibility_granted},
        {"initialize_key_simulator", loop, {app}, command_bodies::initialize_key_simulator},
        {"request_autostart", loop, {manager}, command_bodies::request_autostart},
        {"get_launch_at_login", loop, {app, manager}, command_bodies::get_launch_at_login},
        {"set_launch_at_login", loop, {app, manager, enabled}, command_bodies::set_launch_at_login},
        {"save_overlay_position", loop, {app, x, y}, save_overlay_position_command},
        {"restart_to_update", loop, {app, recorder}, command_bodies::restart_to_update},
        {"check_for_update", task, {app}, command_bodies::check_for_update},
    };
}

// Takes every argument, runs the body and answers the call.
void run_command(const CommandSpec& spec, const shell::App& app, const shell::CommandCall& call) {
    CommandArgs args;
    args.app = &app;
    for (const auto& arg : spec.args) {
        if (auto ok = take_argument(arg, spec.name, app, call, args); !ok) {
            call.responder.reject(ok.error().text());
            return;
        }
    }
    auto reply = spec.body(args);
    if (reply) {
        call.responder.resolve_json(std::move(*reply));
    } else {
        call.responder.reject(reply.error().text());
    }
}

} // namespace

CommandArg app_arg() {
    return {Kind::App, "app", {}};
}

CommandArg named_arg(Kind kind) {
    return {kind, key_of(kind), {}};
}

Status take_argument(const CommandArg& arg, std::string_view command, const shell::App& app,
                     const shell::CommandCall& call, CommandArgs& out) {
    switch (arg.kind) {
    case Kind::App:
        return {};
    case Kind::State: {
        auto object = arg.lookup ? arg.lookup(app) : nullptr;
        if (!object) {
            return fail(fmt::format("state not managed for field `{}` on command `{}`. You must "
                                    "call `.manage()` before using this command",
                                    arg.name, command));
        }
        out.states[arg.name] = std::move(object);
        return {};
    }
    default:
        break;
    }
    const json* value = nullptr;
    if (!call.raw_bytes && call.args.is_object()) {
        if (auto it = call.args.find(arg.name); it != call.args.end()) {
            value = &*it;
        }
    }
    std::string reason;
    if (call.raw_bytes) {
        reason = fmt::format("command {} expected a value for key {} but the IPC call used a "
                             "bytes payload",
                             command, arg.name);
    } else if (value == nullptr) {
        reason = fmt::format("command {} missing required key {}", command, arg.name);
    } else if (auto ok = read_named(arg.kind, *value, out); !ok) {
        reason = ok.error().text();
    } else {
        return {};
    }
    return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg.name, command, reason));
}

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

bool dispatch_command(std::span<const CommandSpec> table, const shell::App& app,
                      shell::CommandCall& call, const TaskSpawner& spawn) {
    const CommandSpec* spec = nullptr;
    for (const auto& row : table) {
        if (row.name == call.name) {
            spec = &row;
            break;
        }
    }
    if (spec == nullptr) {
        return false;
    }
    if (spec->runs == CommandRuns::EventLoop) {
        run_command(*spec, app, call);
        return true;
    }
    const shell::Responder responder = call.responder;
    if (!spawn([spec, app, call = std::move(call)] { run_command(*spec, app, call); })) {
        responder.reject(commands_busy_text(spec->name));
    }
    return true;
}

bool dispatch_command(const shell::App& app, shell::CommandCall& call, const TaskSpawner& spawn) {
    return dispatch_command(command_table(), app, call, spawn);
}

TaskSpawner command_pool_spawner(CommandPoolLimits limits) {
    return [pool = CommandPool::create(limits)](std::function<void()> job) {
        return pool->submit(std::move(job));
    };
}

std::string commands_busy_text(std::string_view command) {
    return fmt::format("Command {} refused: too many commands are running", command);
}

shell::CommandHandler make_command_handler(TaskSpawner spawn) {
    return [spawn = std::move(spawn)](const shell::App& app, shell::CommandCall& call) {
        return dispatch_command(app, call, spawn);
    };
}

} // namespace quorvel
