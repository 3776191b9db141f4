#include "src/ui/commands/ports.h"

#include "platform/log/log.h"
#include "shell/autostart.h"
#include "src/data/fatal.h"
#include "src/data/history.h"
#include "src/data/log_targets.h"
#include "src/dictation/keystrokes.h"
#include "src/dictation/overlay.h"
#include "src/dictation/push_to_talk.h"
#include "src/dictation/recorder.h"
#include "src/ui/tray.h"
#include "src/ui/update_schedule.h"
#include "src/ui/web_shortcut.h"

#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Opening a stream is what makes the system ask for microphone access; 200 ms gives the
// prompt (or the device) time to come up before the stream is dropped again.
constexpr std::chrono::milliseconds MICROPHONE_PROBE{200};

// Unregisters a shortcut text; a text that does not parse or is not registered is ignored.
void unregister_text(const CommandPorts& ports, const std::string& text) {
    if (auto shortcut = shell::parse_shortcut(text)) {
        (void)ports.unregister_shortcut(*shortcut);
    }
}

// Removes every entry lying directly in `dir` whose name has the extension "log" and that
// is not a folder; each failure is skipped.
void remove_log_files(const fs::path& dir) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const fs::path& path = it->path();
        if (!has_log_extension(path.filename().string())) {
            continue;
        }
        std::error_code status_error;
        if (fs::is_directory(it->symlink_status(status_error))) {
            continue;
        }
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

} // namespace

Result<std::string> null_reply() {
    return std::string("null");
}

std::string bool_reply(bool value) {
    return value ? "true" : "false";
}

bool has_log_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return name.substr(dot + 1) == "log";
}

CommandPorts command_ports(const shell::App& app) {
    return *managed_or_fatal<CommandPorts>(app, "CommandPorts");
}

namespace command_bodies {

Result<std::string> clear_all_data(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    const fs::path data_dir = ports.data_dir();
    if (auto cleared = args.state<HistoryManager>("history")->clear(); !cleared) {
        return std::unexpected(cleared.error());
    }
    // remove_all takes a symlink named audio away itself and never follows it.
    std::error_code ignored;
    fs::remove_all(data_dir / "audio", ignored);
    remove_log_files(data_dir);
    ports.emit("history-updated", nullptr);
    return null_reply();
}

Result<std::string> save_settings(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings& received = *args.settings;
    AppSettings old;
    (void)update_settings([&](AppSettings& stored) {
        old = stored;
        AppSettings next = received;
        // The page only echoes these; their own commands may have changed them since.
        next.overlay_rx = stored.overlay_rx;
        next.overlay_ry = stored.overlay_ry;
        next.launch_at_login = stored.launch_at_login;
        stored = std::move(next);
    });
    if (received.shortcut != old.shortcut) {
        ports.change_dictation_shortcut(*args.app, old.shortcut, received);
    }
    if (received.ptt_key != old.ptt_key) {
        ports.set_ptt_key(received.ptt_key);
    }
    if (received.web_shortcut != old.web_shortcut) {
        change_web_shortcut(*args.app, old.web_shortcut, received);
    }
    return null_reply();
}

Result<std::string> pause_shortcut(const CommandArgs& args) {
    SHORTCUTS_PAUSED.store(true);
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings settings = load_settings();
    unregister_text(ports, settings.shortcut);
    unregister_text(ports, settings.web_shortcut);
    log::info(COMMANDS_TARGET, "Shortcuts paused for capture");
    return null_reply();
}

Result<std::string> resume_shortcut(const CommandArgs& args) {
    SHORTCUTS_PAUSED.store(false);
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings settings = load_settings();
    ports.register_dictation_shortcut(*args.app, settings);
    register_web_shortcut(*args.app, settings);
    log::info(COMMANDS_TARGET, "Shortcuts resumed");
    return null_reply();
}

Result<std::string> get_ui_language(const CommandArgs&) {
    return json(load_settings().ui_language).dump();
}

Result<std::string> set_ui_language(const CommandArgs& args) {
    const std::string& language = *args.language;
    (void)update_settings([&](AppSettings& settings) { settings.ui_language = language; });
    if (auto tray = args.app->state<TrayMenuState>()) {
        relabel_tray(*tray, language);
    }
    command_ports(*args.app).emit("ui-language-changed", json(language));
    return null_reply();
}

Result<std::string> open_web_window(const CommandArgs& args) {
    open_web_page(*args.app, web_page_url(load_settings()));
    return null_reply();
}

Result<std::string> check_microphone(const CommandArgs& args) {
    auto host = command_ports(*args.app).audio_host();
    auto device = host ? host->default_input_device() : nullptr;
    return bool_reply(device && device->default_input_config().has_value());
}

Result<std::string> request_microphone(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    auto host = ports.audio_host();
    auto device = host ? host->default_input_device() : nullptr;
    if (!device) {
        return bool_reply(false);
    }
    auto config = device->default_input_config();
    if (!config) {
        return bool_reply(false);
    }
    const platform::audio::StreamConfig wanted{config->sample_rate, config->channels,
                                               platform::audio::SampleFormat::F32};
    auto stream = device->build_input_stream(
        wanted, platform::audio::InputFn<float>([](std::span<const float>) {}),
        [](std::string_view) {});
    if (!stream) {
        return bool_reply(false);
    }
    (void)(*stream)->play();
    ports.sleep(MICROPHONE_PROBE);
    stream->reset();
    return bool_reply(true);
}

Result<std::string> initialize_key_simulator(const CommandArgs& args) {
    if (args.app->state<KeySimulatorState>()) {
        return null_reply();
    }
    auto simulator = command_ports(*args.app).create_key_simulator();
    if (!simulator) {
        return std::unexpected(simulator.error());
    }
    args.app->manage(std::make_shared<KeySimulatorState>(std::move(*simulator)));
    return null_reply();
}

Result<std::string> request_autostart(const CommandArgs& args) {
    auto manager = args.state<shell::AutostartManager>("manager");
    if (auto enabled = manager->enable(); !enabled) {
        return std::unexpected(enabled.error());
    }
    (void)update_settings([](AppSettings& settings) { settings.launch_at_login = true; });
    return bool_reply(true);
}

Result<std::string> get_launch_at_login(const CommandArgs& args) {
    auto enabled = args.state<shell::AutostartManager>("manager")->is_enabled();
    if (!enabled) {
        return std::unexpected(enabled.error());
    }
    return bool_reply(*enabled);
}

Result<std::string> set_launch_at_login(const CommandArgs& args) {
    auto manager = args.state<shell::AutostartManager>("manager");
    const bool enabled = *args.enabled;
    if (auto done = enabled ? manager->enable() : manager->disable(); !done) {
        return std::unexpected(done.error());
    }
    (void)update_settings([&](AppSettings& settings) { settings.launch_at_login = enabled; });
    return null_reply();
}

Result<std::string> restart_to_update(const CommandArgs& args) {
    return quorvel::restart_to_update(*args.app, *args.state<AudioRecorder>("recorder"));
}

Result<std::string> check_for_update(const CommandArgs& args) {
    return quorvel::check_for_update(*args.app);
}

} // namespace command_bodies

Result<std::string> save_overlay_position_command(const CommandArgs& args) {
    // The dispatcher has taken both numbers before the body runs.
    save_overlay_position(command_ports(*args.app).monitor, args.x.value_or(0), args.y.value_or(0));
    return std::string("null");
}

} // namespace quorvel
