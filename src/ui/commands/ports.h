// The bodies of the commands the dispatcher serves (src/ui/commands/dispatcher.h holds the table).
// Each takes the arguments the dispatcher took and answers JSON text or an error text.
// Logs under "quorvel_lib::commands".
//
// Contract:
// - Every body but clear_all_data and retry_transcription runs on the main thread; those
//   two run on the asynchronous run time.
// - Bodies that change settings go through update_settings, so a field this body does not
//   own is never set back to an older value by it. save_settings writes the page's record
//   except the overlay place and launch_at_login, which other commands own and the page
//   only echoes: those keep what the file holds.
// - Settings writes, shortcut (un)registrations, tray relabelling, events and the
//   microphone probe's stream errors never make a body fail.
// - The outside world is reached through the CommandPorts managed in the state registry:
//   the program's start-up registers its own (the dictation's modules, the shell's
//   facilities and the backends it chose), tests register scripted ones. Serving a command
//   that needs them before they are registered is a fault of the program: fatal.
#pragma once

#include "platform/audio/audio.h"
#include "platform/common/error.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/monitor/monitor.h"
#include "platform/secret_store/secret_store.h"
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "src/data/settings.h"
#include "src/transcribe/options.h"
#include "src/transcribe/retry.h"
#include "src/ui/commands/dispatcher.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

struct CommandPorts {
    std::function<void(const shell::App&, const std::string& old_shortcut, const AppSettings&)>
        change_dictation_shortcut;
    std::function<void(const shell::App&, const AppSettings&)> register_dictation_shortcut;
    std::function<void(std::string_view ptt_key)> set_ptt_key;
    std::function<Status(const shell::Shortcut&)> unregister_shortcut;
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
    std::function<std::shared_ptr<platform::audio::Host>()> audio_host;
    std::function<void(std::chrono::milliseconds)> sleep;
    platform::KeySimulatorFactory create_key_simulator;
    std::function<std::filesystem::path()> data_dir;
    // The monitor a dropped overlay's place is stored against.
    platform::MonitorQuery monitor;
    // The retry's access token, and its sessions' hosts, waits and trace-id source.
    platform::TokenSource access_token;
    TranscribeOptions transcribe;
    // What the retry does with its text: events, typing, pasting, the clipboard.
    RetryEffects retry;
};

// The managed CommandPorts (fatal when none is managed).
CommandPorts command_ports(const shell::App& app);

// Whether `name` has the extension "log" (the part after its last dot; a name whose only
// dot is its first character has none).
bool has_log_extension(std::string_view name);

// The JSON replies "null", and "true" or "false".
Result<std::string> null_reply();
std::string bool_reply(bool value);

// The refusal of a retry_transcription whose row's retry still runs.
inline constexpr std::string_view RETRY_ALREADY_RUNNING_TEXT =
    "A retry of this entry is already running";

namespace command_bodies {

Result<std::string> retry_transcription(const CommandArgs& args);
Result<std::string> clear_all_data(const CommandArgs& args);
Result<std::string> save_settings(const CommandArgs& args);
Result<std::string> pause_shortcut(const CommandArgs& args);
Result<std::string> resume_shortcut(const CommandArgs& args);
Result<std::string> get_ui_language(const CommandArgs& args);
Result<std::string> set_ui_language(const CommandArgs& args);
Result<std::string> open_web_window(const CommandArgs& args);
Result<std::string> check_microphone(const CommandArgs& args);
Result<std::string> request_microphone(const CommandArgs& args);
Result<std::string> initialize_key_simulator(const CommandArgs& args);
Result<std::string> request_autostart(const CommandArgs& args);
Result<std::string> get_launch_at_login(const CommandArgs& args);
Result<std::string> set_launch_at_login(const CommandArgs& args);
Result<std::string> restart_to_update(const CommandArgs& args);
Result<std::string> check_for_update(const CommandArgs& args);

} // namespace command_bodies

// The save_overlay_position command's body: `x` and `y` from the call, the primary monitor
// from the ports' monitor query; answers null.
Result<std::string> save_overlay_position_command(const CommandArgs& args);

} // namespace quorvel
