#include "src/program/wiring/commands.h"

#include "shell/clipboard.h"
#include "src/data/data_dir.h"
#include "src/dictation/dictation_shortcuts.h"
#include "src/dictation/keystrokes.h"
#include "src/program/wiring/app_events.h"
#include "src/program/wiring/text_output_host.h"
#include "src/transcribe/retry.h"

#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

void change_dictation_shortcut(const shell::App& app, const std::string& old_shortcut,
                               const AppSettings& settings) {
    if (auto shortcuts = app.state<DictationShortcuts>()) {
        shortcuts->change_dictation_shortcut(old_shortcut, settings);
    }
}

void register_dictation_shortcut(const shell::App& app, const AppSettings& settings) {
    if (auto shortcuts = app.state<DictationShortcuts>()) {
        shortcuts->register_dictation_shortcut(settings);
    }
}

[[nodiscard]] Status unregister_global_shortcut(const shell::App& app,
                                                const shell::Shortcut& shortcut) {
    return app.global_shortcut().unregister(shortcut);
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

[[nodiscard]] Status delivered(const Result<Delivery>& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return {};
}

// The retry types and pastes outside any dictation: no overlay to keep on top.
RetryEffects retry_effects(const shell::App& app,
                           platform::KeySimulatorFactory create_key_simulator) {
    const TextOutputHost host = app_text_output_host(app, std::move(create_key_simulator), [] {});
    RetryEffects effects;
    effects.emit = std::bind_front(emit_to_windows, app);
    effects.type_text = [host](const std::string& text) {
        return delivered(type_text(host, text));
    };
    effects.simulate_paste = [host](const std::string& text) {
        return delivered(simulate_paste(host, text));
    };
    effects.write_clipboard = [app](const std::string& text) {
        return app.clipboard().write_text(text);
    };
    return effects;
}

} // namespace

CommandPorts program_command_ports(const shell::App& app, CommandBackends backends,
                                   std::shared_ptr<PushToTalkKey> hotkey) {
    CommandPorts ports;
    ports.change_dictation_shortcut = change_dictation_shortcut;
    ports.register_dictation_shortcut = register_dictation_shortcut;
    ports.set_ptt_key = [hotkey = std::move(hotkey)](std::string_view key) {
        hotkey->set_ptt_key(key);
    };
    ports.unregister_shortcut = std::bind_front(unregister_global_shortcut, app);
    ports.emit = std::bind_front(emit_to_windows, app);
    ports.audio_host = [audio = backends.audio] {
        return audio;
    };
    ports.sleep = sleep_for;
    ports.create_key_simulator = backends.create_key_simulator;
    ports.data_dir = [] {
        return resolve_data_dir();
    };
    ports.monitor = std::move(backends.monitor);
    ports.access_token = std::move(backends.access_token);
    ports.transcribe = std::move(backends.transcribe);
    ports.device = std::move(backends.device);
    ports.device_options = std::move(backends.device_options);
    ports.x11_only_desktop = backends.x11_only_desktop;
    ports.retry = retry_effects(app, std::move(backends.create_key_simulator));
    return ports;
}

} // namespace quorvel
