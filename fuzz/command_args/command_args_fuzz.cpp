// A page's call as it arrives on the command channel, and the dispatcher's decoding of
// every command's named arguments from it.
//
// Input: the posted message text ({"id", "cmd", "args"} or {"id", "cmd", "bytes"}). Every
// input is decoded against every command of the table, whatever command it names.
//
// Holds for every input: no crash, no exception escapes; an argument that cannot be taken
// fails with the dispatcher's "invalid args `key` for command `name`: ..." text, one that
// can sets exactly its own field, and a settings record taken from a call prints to a
// reply that reads back to the same record.
#include "fuzz/support/fuzz_check.h"
#include "shell/internal.h"
#include "shell/ipc.h"
#include "shell/single_instance.h" // AppShared holds one
#include "src/data/settings.h"
#include "src/ui/commands/dispatcher.h"
#include "src/ui/commands/table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

using namespace quorvel;
using Kind = CommandArg::Kind;

namespace {

// Only the field of `kind` is set, and nothing else.
bool only_field_set(const CommandArgs& args, Kind kind) {
    const int set = int(args.settings.has_value()) + int(args.id.has_value()) +
                    int(args.language.has_value()) + int(args.enabled.has_value()) +
                    int(args.x.has_value()) + int(args.y.has_value());
    bool own = false;
    switch (kind) {
    case Kind::Settings:
        own = args.settings.has_value();
        break;
    case Kind::Id:
        own = args.id.has_value();
        break;
    case Kind::Language:
        own = args.language.has_value();
        break;
    case Kind::Enabled:
        own = args.enabled.has_value();
        break;
    case Kind::X:
        own = args.x.has_value();
        break;
    case Kind::Y:
        own = args.y.has_value();
        break;
    case Kind::App:
    case Kind::State:
        break;
    }
    return own && set == 1;
}

void take_all(const shell::App& app, shell::IncomingCall incoming) {
    // One call for every command (take_argument reads the command name from its own
    // argument): the arguments are moved once, never copied.
    const bool raw_bytes = incoming.raw_bytes;
    const shell::CommandCall call{std::move(incoming.name), std::move(incoming.args), raw_bytes,
                                  "main", shell::Responder([](bool, std::string) {})};
    for (const CommandSpec& spec : command_table()) {
        for (const CommandArg& arg : spec.args) {
            if (arg.kind == Kind::App || arg.kind == Kind::State) {
                continue;
            }
            CommandArgs out;
            const Status taken = take_argument(arg, spec.name, app, call, out);
            if (!taken) {
                const std::string prefix =
                    fmt::format("invalid args `{}` for command `{}`: ", arg.name, spec.name);
                FUZZ_CHECK(taken.error().text().starts_with(prefix), taken.error().text());
                continue;
            }
            FUZZ_CHECK(!raw_bytes, "an argument was taken from a bytes payload");
            FUZZ_CHECK(only_field_set(out, arg.kind), spec.name);
            if (out.settings) {
                const std::string reply = serialize_settings_compact(*out.settings);
                const Result<AppSettings> back = parse_settings_json(reply);
                FUZZ_CHECK(back.has_value(), reply);
                FUZZ_CHECK(*back == *out.settings, reply);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const shell::App app = shell::AppAccess::make(std::make_shared<shell::AppShared>());
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Result<shell::IncomingCall> incoming =
        shell::parse_message(text, "main", std::string(shell::APP_ORIGIN) + "/");
    if (!incoming) {
        FUZZ_CHECK(incoming.error().text().starts_with("invalid call: "), incoming.error().text());
        return 0;
    }
    FUZZ_CHECK(incoming->raw_bytes || incoming->args.is_object());
    take_all(app, std::move(*incoming));
    return 0;
}
