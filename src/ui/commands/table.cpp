#include "src/ui/commands/table.h"

#include "shell/autostart.h"
#include "src/data/history.h"
#include "src/dictation/recorder.h"
#include "src/ui/commands/history.h"
#include "src/ui/commands/overlay.h"
#include "src/ui/commands/permissions.h"
#include "src/ui/commands/settings.h"
#include "src/ui/commands/start_at_login.h"
#include "src/ui/commands/updates.h"

namespace quorvel {

namespace command_bodies {
namespace {

// Inside command_bodies, so each body's name finds its own body before any routine of
// the same name that it calls.
std::vector<CommandSpec> build_table() {
    using Kind = CommandArg::Kind;
    const CommandArg app = app_arg();
    const CommandArg history = state_arg<HistoryManager>("history");
    const CommandArg manager = state_arg<shell::AutostartManager>("manager");
    const CommandArg recorder = state_arg<AudioRecorder>("recorder");
    const CommandArg settings = named_arg(Kind::Settings);
    const CommandArg id = named_arg(Kind::Id);
    const CommandArg language = named_arg(Kind::Language);
    const CommandArg enabled = named_arg(Kind::Enabled);
    const CommandArg x = named_arg(Kind::X);
    const CommandArg y = named_arg(Kind::Y);
    constexpr auto on_main = CommandRuns::MainThread;
    constexpr auto on_own = CommandRuns::OwnThread;
    return {
        {"get_history", on_main, {history}, get_history},
        {"clear_history", on_main, {history}, clear_history},
        {"delete_history_entry", on_main, {history, id}, delete_history_entry},
        {"retry_transcription", on_own, {app, history, id}, retry_transcription},
        {"clear_all_data", on_own, {app, history}, clear_all_data},
        {"get_settings", on_main, {}, get_settings},
        {"save_settings", on_main, {app, settings}, save_settings},
        {"pause_shortcut", on_main, {app}, pause_shortcut},
        {"resume_shortcut", on_main, {app}, resume_shortcut},
        {"get_ui_language", on_main, {}, get_ui_language},
        {"set_ui_language", on_main, {app, language}, set_ui_language},
        {"open_web_window", on_main, {app}, open_web_window},
        {"close_web_window_cmd", on_main, {app}, close_web_window_cmd},
        {"check_microphone", on_main, {}, check_microphone},
        {"request_microphone", on_main, {}, request_microphone},
        {"check_accessibility", on_main, {}, accessibility_granted},
        {"request_accessibility", on_main, {}, accessibility_granted},
        {"initialize_key_simulator", on_main, {app}, initialize_key_simulator},
        {"is_x11_only_desktop", on_main, {app}, is_x11_only_desktop},
        {"request_autostart", on_main, {manager}, request_autostart},
        {"get_launch_at_login", on_main, {app, manager}, get_launch_at_login},
        {"set_launch_at_login", on_main, {app, manager, enabled}, set_launch_at_login},
        {"save_overlay_position", on_main, {app, x, y}, save_overlay_position},
        {"restart_to_update", on_main, {app, recorder}, restart_to_update},
        {"check_for_update", on_own, {app}, check_for_update},
    };
}

} // namespace
} // namespace command_bodies

const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = command_bodies::build_table();
    return table;
}

bool dispatch_command(const shell::App& app, shell::CommandCall& call, const TaskSpawner& spawn) {
    return dispatch_command(command_table(), app, call, spawn);
}

shell::CommandHandler make_command_handler(TaskSpawner spawn) {
    return [spawn = std::move(spawn)](const shell::App& app, shell::CommandCall& call) {
        return dispatch_command(app, call, spawn);
    };
}

} // namespace quorvel
