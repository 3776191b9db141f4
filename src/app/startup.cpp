// Start-up and wiring: run, setup_app, handle_window_event, handle_second_instance.
// setup_app is a short driver over one function per step, so the steps that other
// modules bring (push-to-talk, shortcuts, updater) each have one place to be wired.
#include "src/app/startup.h"

#include "platform/key_simulator/key_simulator.h"
#include "platform/log/log.h"
#include "platform/log/targets.h"
#include "platform/runtime/runtime.h"
#include "src/app/data_dir.h"
#include "src/app/env_file.h"
#include "src/app/fatal.h"
#include "src/app/history.h"
#include "src/app/settings.h"
#include "src/dictation/dictation_wiring.h"
#include "src/dictation/push_to_talk.h"
#include "src/dictation/recorder.h"
#include "src/dictation/text_output.h"
#include "src/dictation/text_output_host.h"
#include "src/ui/commands.h"
#include "src/ui/context.h"
#include "src/ui/embedded_pages.h"
#include "src/ui/tray.h"
#include "src/ui/updater.h"
#include "src/ui/web_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace quorvel {

namespace {

// ---- setup steps ----------------------------------------------------------------------

void setup_history(shell::App& app) {
    auto history = HistoryManager::open();
    if (!history) {
        fatal("Failed to init history DB", history.error());
    }
    app.manage<HistoryManager>(*history);
}

void setup_audio_recorder(shell::App& app) {
    app.manage<AudioRecorder>(AudioRecorder::create());
}

void setup_key_simulator(shell::App& app) {
    auto simulator = platform::create_x11_key_simulator();
    if (!simulator) {
        // The text output creates it on first use when it is missing.
        log::warn(LIB_TARGET, "Failed to create the key simulator: {}", simulator.error().text());
        return;
    }
    app.manage<KeySimulatorState>(std::make_shared<KeySimulatorState>(std::move(*simulator)));
}

Status setup_main_window(shell::App& app) {
    auto window = main_window_builder(app).build();
    if (!window) {
        return std::unexpected(window.error());
    }
    return {};
}

// Builds the tray menu and icon and registers TrayMenuState.
Status setup_tray(shell::App& app) {
    return build_tray(app);
}

// set_ptt_key with the `ptt_key` setting, then register_ptt_callbacks with the
// dictation's press and release reactions (which starts the keyboard-hook thread).
void setup_push_to_talk(shell::App& app, const AppSettings& settings) {
    set_ptt_key(settings.ptt_key);
    auto flow = install_dictation(app);
    register_ptt_callbacks([flow] { flow->on_ptt_press(); }, [flow] { flow->on_ptt_release(); });
}

// register_dictation_shortcut, then register_web_shortcut, with one settings record.
void setup_shortcuts(shell::App& app, const AppSettings& settings) {
    register_dictation_shortcut(app, settings);
    register_web_shortcut(app, settings);
}

// init_updater: registers UpdateState and starts the update loop. The loop never ends and
// blocks on the network during a check, so it lives on the run time's blocking pool rather
// than holding one of its two workers.
void setup_updater(shell::App& app) {
    auto runtime = app.state<platform::Runtime>();
    init_updater(app,
                 [runtime](std::function<void()> job) { runtime->spawn_blocking(std::move(job)); });
}

} // namespace

shell::WindowBuilder main_window_builder(const shell::App& app) {
    shell::WindowBuilder builder(app, std::string(MAIN_WINDOW), "/");
    builder.title("Quorvel")
        .inner_size(420, 680)
        .min_inner_size(380, 400)
        .visible(false)
        .skip_taskbar(true)
        .resizable(true)
        .maximizable(false);
    return builder;
}

Status setup_app(shell::App& app) {
    setup_history(app);
    setup_audio_recorder(app);
    setup_key_simulator(app);
    if (Status window = setup_main_window(app); !window) {
        return window;
    }
    if (Status tray = setup_tray(app); !tray) {
        return tray;
    }
    const AppSettings settings = load_settings();
    setup_push_to_talk(app, settings);
    setup_shortcuts(app, settings);
    setup_updater(app);
    log::info(LIB_TARGET, "Quorvel started. Shortcut: {}", settings.shortcut);
    return {};
}

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() == shell::WindowEventKind::CloseRequested && window.label() == MAIN_WINDOW) {
        (void)window.hide();
        event.prevent_close();
    }
}

void handle_second_instance(const shell::App& app, std::vector<std::string>, std::string) {
    if (auto main = app.window(MAIN_WINDOW)) {
        (void)main->show();
        (void)main->set_focus();
    }
}

void run() {
    // 1. Environment file.
    load_env_file();

    // 2. Data folder and its logs folder (a failure here is retried by the logging facility).
    const std::filesystem::path logs = resolve_data_dir() / "logs";
    std::error_code ignored;
    std::filesystem::create_directories(logs, ignored);

    // 3. The shell's facilities, in their fixed order.
    shell::AppBuilder builder;
    builder.with_clipboard()
        .with_logging(log::Config{logs, "quorvel", true})
        .with_opener()
        .with_global_shortcuts()
        .with_updater()
        .with_single_instance(handle_second_instance)
        .with_autostart();

    // 4. Command handler, setup hook, window-event handler.
    // Asynchronous commands block in their bodies, so they get threads of their own and
    // leave the run time's workers to the speech sessions.
    auto runtime = std::make_shared<platform::Runtime>();
    builder.on_command(make_command_handler(command_thread_spawner()))
        .setup([runtime](shell::App& app) {
            app.manage<platform::Runtime>(runtime);
            return setup_app(app);
        })
        .on_window_event(handle_window_event);

    // 5. The generated context, built on its own thread.
    shell::AppContext context = create_app_context(embedded_page_table());

    // 6. Build the application: facilities start here (logging first writes now).
    auto app = builder.build(std::move(context));
    if (!app) {
        fatal("Failed to build the application", app.error());
    }

    // 7. The event loop; the shell runs setup_app when it starts.
    const int code = app->run();

    // 8. End with the loop's exit code. A recording still running is ended first: the
    // audio library's JACK probe keeps a lock in shared memory, and a process that dies
    // holding it hangs every later audio program of the user. Threads of other modules
    // may still run, so no static destructors: flush what was written and leave.
    if (auto recorder = app->state<AudioRecorder>()) {
        recorder->send_recorder_command(RecorderCancel{});
        recorder->stop_recorder();
    }
    close_key_simulator(*app);
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace quorvel
