// Start-up: run, handle_window_event, handle_second_instance. The setup hook and the
// backends it builds the program on are the composition root's (composition_root.h).
#include "src/program/startup.h"

#include "platform/audio/audio.h"
#include "src/data/fatal.h"
#include "src/dictation/recorder.h"
#include "src/program/composition_root.h"
#include "src/program/env_file.h"
#include "src/program/wiring/text_output_host.h"
#include "src/ui/commands/command_pool.h"
#include "src/ui/commands/table.h"
#include "src/ui/context.h"
#include "src/ui/embedded_pages.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quorvel {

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

void handle_window_event(const shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() == shell::WindowEventKind::CloseRequested && window.label() == MAIN_WINDOW) {
        // A window that cannot hide stays shown; closing it would lose the page.
        (void)window.hide();
        event.prevent_close();
    }
}

void handle_second_instance(const shell::App& app, std::vector<std::string>, std::string) {
    if (auto main = app.window(MAIN_WINDOW)) {
        // A second start that cannot raise the window leaves it where it is.
        (void)main->show();
        (void)main->set_focus();
    }
}

namespace {

shell::AppBuilder& with_clipboard(shell::AppBuilder& builder, const Backends& backends) {
    return backends.clipboard ? builder.with_clipboard(backends.clipboard)
                              : builder.with_clipboard();
}

shell::AppBuilder& with_global_shortcuts(shell::AppBuilder& builder, const Backends& backends) {
    return backends.global_shortcuts ? builder.with_global_shortcuts(backends.global_shortcuts)
                                     : builder.with_global_shortcuts();
}

} // namespace

void run() {
    // 1. Environment file.
    load_env_file();

    // 2. Data folder and its logs folder, and what the program is built from.
    ProgramParts parts = compose_program();

    // 3. The shell's facilities, in their fixed order; the clipboard and the global
    // shortcuts on the desktop session's backends.
    shell::AppBuilder builder;
    with_clipboard(builder, parts.backends)
        .with_logging(log::Config{parts.data_dir / "logs", "quorvel", true})
        .with_opener();
    with_global_shortcuts(builder, parts.backends)
        .with_updater()
        .with_single_instance(handle_second_instance)
        .with_autostart();

    // 4. Command handler, setup hook, window-event handler.
    // Asynchronous commands block in their bodies, so they run on the command pool's
    // threads and leave the run time's workers to the speech sessions.
    // Held past the loop: its compositor bindings go at the end.
    const std::shared_ptr<platform::KeyboardHook> keyboard_hook = parts.backends.keyboard_hook;
    builder.on_command(make_command_handler(command_pool_spawner()))
        .setup([parts = std::move(parts)](shell::App& app) { return setup_app(app, parts); })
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

    // 8. End with the loop's exit code. A recording still running is ended first, and a
    // reading of the device list in the background is let finish: the audio library's JACK
    // probe keeps a lock in shared memory, and a process that dies holding it hangs every
    // later audio program of the user. Threads of other modules may still run, so no static
    // destructors: flush what was written and leave.
    if (auto recorder = app->state<AudioRecorder>()) {
        recorder->send_recorder_command(RecorderCancel{});
        recorder->stop_recorder();
    }
    auto audio_library = platform::audio::hold_audio_library(); // held until the end
    close_key_simulator(*app);
    // Key bindings made in the compositor (sway's, KWin's) would outlive the process: they
    // go now, after a quit and after every signal the loop handles alike.
    keyboard_hook->post_quit();
    app->global_shortcut().remove_all();
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace quorvel
