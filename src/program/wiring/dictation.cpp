#include "src/program/wiring/dictation.h"

#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "shell/clipboard.h"
#include "shell/global_shortcut.h"
#include "src/data/detached_thread.h"
#include "src/data/history.h"
#include "src/dictation/dictation_output.h"
#include "src/dictation/overlay.h"
#include "src/dictation/recorder.h"
#include "src/dictation/sound.h"
#include "src/dictation/streaming_task.h"
#include "src/dictation/wav_writer.h"
#include "src/program/wiring/app_events.h"
#include "src/program/wiring/text_output_host.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace quorvel {

namespace {

// The ports below come in the order one dictation reaches them: the windows, the start cue and
// the token, the recorder and its streaming session, then the text output, Escape and the
// history row.

// The main window and the overlay, on the shell.
MonitorBounds main_thread_monitor_bounds(const shell::App& app,
                                         const platform::MonitorQuery& monitor) {
    return app.post_and_wait([&monitor] { return primary_monitor_bounds(monitor); });
}

std::optional<bool> main_window_visible(const shell::App& app) {
    auto main = app.window("main");
    if (!main) {
        return std::nullopt;
    }
    return main->is_visible().value_or(false);
}

void hide_main_window(const shell::App& app) {
    if (auto main = app.window("main")) {
        // A main window that cannot hide stays in view during the dictation; no harm done.
        (void)main->hide();
    }
}

void show_main_window(const shell::App& app) {
    if (auto main = app.window("main")) {
        // The user can still open it from the tray.
        (void)main->show();
    }
}

[[nodiscard]] Status create_overlay(const shell::App& app, OverlayPlace place) {
    auto window = overlay_window_builder(app, place).build();
    if (!window) {
        return std::unexpected(window.error());
    }
    return {};
}

bool overlay_exists(const shell::App& app) {
    return app.window(OVERLAY_WINDOW).has_value();
}

void close_overlay(const shell::App& app) {
    if (auto overlay = app.window(OVERLAY_WINDOW)) {
        // A close of an overlay that is already going has nothing to do.
        (void)overlay->close();
    }
}

void add_window_ports(DictationPorts& p, const shell::App& app, platform::MonitorQuery monitor) {
    p.primary_monitor_bounds = std::bind_front(main_thread_monitor_bounds, app, std::move(monitor));
    p.main_window.visible = std::bind_front(main_window_visible, app);
    p.main_window.hide = std::bind_front(hide_main_window, app);
    p.main_window.show = std::bind_front(show_main_window, app);
    p.overlay.create = std::bind_front(create_overlay, app);
    p.overlay.exists = std::bind_front(overlay_exists, app);
    p.overlay.close = std::bind_front(close_overlay, app);
    p.emit = std::bind_front(emit_to_windows, app);
}

// The start and stop cues and the dictation threads.
void play_start_cue(const CueOptions& cue) {
    play_cue(cue, START_CUE_FIRST_HZ, START_CUE_SECOND_HZ);
}

void spawn_dictation_thread(std::function<void()> body) {
    spawn_detached("Failed to spawn dictation thread", std::move(body));
}

std::shared_ptr<TextOutput> text_output(const shell::App& app,
                                        platform::KeySimulatorFactory create_key_simulator) {
    if (auto existing = app.state<TextOutput>()) {
        return existing;
    }
    TextOutputHost host =
        app_text_output_host(app, std::move(create_key_simulator), [app] { reraise_overlay(app); });
    auto output = TextOutput::create(std::move(host));
    app.manage<TextOutput>(output);
    return app.state<TextOutput>();
}

// The result's way out: the text output, the history row, and the Escape shortcut that
// cancels a recording.
[[nodiscard]] Status add_history_row(const std::shared_ptr<HistoryManager>& history,
                                     const std::string& text, const std::string& model,
                                     std::optional<int64_t> duration_ms) {
    auto added = history->add(text, model, duration_ms, std::nullopt);
    if (!added) {
        return std::unexpected(added.error());
    }
    return {};
}

DictationOutputPorts create_output(const std::shared_ptr<TextOutput>& output, bool direct_typing,
                                   std::shared_ptr<std::atomic<bool>> claimed) {
    auto dictation_output = DictationOutput::create(output, direct_typing, std::move(claimed));
    return DictationOutputPorts{
        std::bind_front(&DictationOutput::instant_paste, dictation_output),
        std::bind_front(&DictationOutput::fallback_paste, dictation_output)};
}

using ShortcutsHolder = std::shared_ptr<std::weak_ptr<DictationShortcuts>>;

void register_escape_shortcut(const ShortcutsHolder& shortcuts) {
    if (auto s = shortcuts->lock()) {
        s->register_escape_shortcut();
    }
}

void unregister_escape_shortcut(const ShortcutsHolder& shortcuts) {
    if (auto s = shortcuts->lock()) {
        s->unregister_escape_shortcut();
    }
}

DictationPorts program_ports(const shell::App& app, DictationBackends backends,
                             ShortcutsHolder shortcuts) {
    DictationPorts p;
    p.load_settings = load_settings;
    p.spawn_thread = spawn_dictation_thread;
    add_window_ports(p, app, std::move(backends.monitor));
    CueOptions cue{backends.audio};
    p.play_start_cue = std::bind_front(play_start_cue, cue);
    p.play_stop_cue = std::bind_front(play_stop_cue, cue);
    p.access_token = std::move(backends.access_token);
    p.device_model_name = backends.device->model_name();
    p.recorder = app.state<AudioRecorder>();
    p.capture_for_streaming_task = std::bind_front(
        capture_for_streaming_task,
        StreamingSessions{app.state<platform::Runtime>(), std::move(backends.transcribe),
                          backends.device, std::move(backends.device_options)});
    p.encode_wav_16bit = encode_wav_16bit;
    p.add_history = std::bind_front(add_history_row, app.state<HistoryManager>());
    p.create_output =
        std::bind_front(create_output, text_output(app, std::move(backends.create_key_simulator)));
    p.register_escape_shortcut = std::bind_front(register_escape_shortcut, shortcuts);
    p.unregister_escape_shortcut =
        std::bind_front(unregister_escape_shortcut, std::move(shortcuts));
    return p;
}

// The shell's global shortcuts by their text.
[[nodiscard]] Status parse_shortcut_text(const std::string& text) {
    auto parsed = shell::parse_shortcut(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return {};
}

Result<ShortcutId> register_shortcut(const shell::App& app, const std::string& text,
                                     std::function<void(bool)> handler) {
    auto parsed = shell::parse_shortcut(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    auto registered = app.global_shortcut().register_shortcut(
        *parsed, [handler = std::move(handler)](const shell::App&, const shell::Shortcut&,
                                                shell::ShortcutState state) {
            handler(state == shell::ShortcutState::Pressed);
        });
    if (!registered) {
        return std::unexpected(registered.error());
    }
    return static_cast<ShortcutId>(*registered);
}

[[nodiscard]] Status unregister_shortcut(const shell::App& app, const std::string& text) {
    auto parsed = shell::parse_shortcut(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return app.global_shortcut().unregister(*parsed);
}

[[nodiscard]] Status unregister_registration(const shell::App& app, ShortcutId id) {
    return app.global_shortcut().unregister(shell::ShortcutRegistration{id});
}

} // namespace

GlobalShortcutPorts shell_shortcut_ports(const shell::App& app,
                                         std::function<std::uint64_t()> wall_clock_ms) {
    GlobalShortcutPorts p;
    p.parse = parse_shortcut_text;
    p.register_shortcut = std::bind_front(register_shortcut, app);
    p.unregister_shortcut = std::bind_front(unregister_shortcut, app);
    p.unregister_registration = std::bind_front(unregister_registration, app);
    p.now_ms = std::move(wall_clock_ms);
    return p;
}

std::shared_ptr<DictationFlow> install_dictation(const shell::App& app,
                                                 DictationBackends backends) {
    if (auto existing = app.state<DictationFlow>()) {
        return existing;
    }
    // The flow's Escape ports reach the shortcuts, which hold the flow: the flow holds
    // them weakly, and the state registry keeps both for the whole run.
    auto holder = std::make_shared<std::weak_ptr<DictationShortcuts>>();
    GlobalShortcutPorts shortcut_ports = shell_shortcut_ports(app, backends.wall_clock_ms);
    auto flow = DictationFlow::create(program_ports(app, std::move(backends), holder));
    auto shortcuts = DictationShortcuts::create(std::move(shortcut_ports), flow);
    *holder = shortcuts;
    app.manage<DictationFlow>(flow);
    app.manage<DictationShortcuts>(shortcuts);
    return flow;
}

} // namespace quorvel
