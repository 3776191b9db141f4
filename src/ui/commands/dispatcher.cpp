#include "src/ui/commands/dispatcher.h"

#include "src/data/json_text.h"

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
[[nodiscard]] Status read_named(Kind kind, const json& value, CommandArgs& out) {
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
    if (spec->runs == CommandRuns::MainThread) {
        run_command(*spec, app, call);
        return true;
    }
    const shell::Responder responder = call.responder;
    if (!spawn([spec, app, call = std::move(call)] { run_command(*spec, app, call); })) {
        responder.reject(commands_busy_text(spec->name));
    }
    return true;
}

std::string commands_busy_text(std::string_view command) {
    return fmt::format("Command {} refused: too many commands are running", command);
}

} // namespace quorvel
