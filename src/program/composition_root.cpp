// The setup hook is a short driver over one function per step, so each module the program
// is built from has one place where it is created and registered.
#include "src/program/composition_root.h"

#include "platform/key_simulator/key_simulator_kwin.h"
#include "platform/keyboard_hook/keyboard_hook_kwin.h"
#include "platform/keys/shared_seat.h"
#include "platform/log/log.h"
#include "platform/runtime/runtime.h"
#include "platform/wayland/data_control_clipboard.h"
#include "src/data/data_dir.h"
#include "src/data/fatal.h"
#include "src/data/history.h"
#include "src/data/log_targets.h"
#include "src/data/settings.h"
#include "src/dictation/keystrokes.h"
#include "src/dictation/push_to_talk.h"
#include "src/dictation/recorder.h"
#include "src/program/desktop_probes.h"
#include "src/program/kwin_key_watch.h"
#include "src/program/startup.h"
#include "src/program/wiring/commands.h"
#include "src/program/wiring/dictation.h"
#include "src/program/wiring/updater.h"
#include "src/program/wiring/wall_clock.h"
#include "src/program/wiring/web_page.h"
#include "src/ui/commands/ports.h"
#include "src/ui/tray.h"
#include "src/ui/update_schedule.h"
#include "src/ui/web_shortcut.h"

#include <gdk/gdk.h>
#include <nlohmann/json.hpp>

#include <system_error>
#include <thread>

namespace quorvel {

namespace {

// What every session shares.
Backends common_backends() {
    Backends backends;
    backends.audio = platform::audio::system_host();
    backends.monitor = platform::gdk_monitor_query();
    backends.access_token = platform::secret_service_access_token;
    backends.random_bytes = platform::os_random_bytes;
    backends.speech_hosts = ServiceHosts{};
    backends.recognizer = platform::pocketsphinx_en_us();
    backends.wall_clock_ms = system_clock_ms;
    return backends;
}

// The program's one clipboard owner on a Wayland compositor; none when the compositor
// offers no data-control, and then the clipboard facility reports so at its first use.
std::shared_ptr<platform::wayland::DataControlClipboard>
open_data_control(const DesktopSession& session) {
    auto clipboard = platform::wayland::DataControlClipboard::open(session.wayland_display);
    if (!clipboard) {
        log::warn(LIB_TARGET, "The Wayland clipboard is not available: {}",
                  clipboard.error().text());
        return nullptr;
    }
    return std::shared_ptr(std::move(*clipboard));
}

void add_x11_keys(Backends& backends) {
    backends.create_key_simulator = [] {
        return platform::create_x11_key_simulator();
    };
    backends.keyboard_hook = platform::create_x11_keyboard_hook({}, platform::OWN_KEYBOARD_NAME);
    backends.clipboard = shell::gtk_clipboard_backend;
    backends.global_shortcuts = shell::x11_global_shortcut_backend;
}

void add_sway_keys(Backends& backends, const DesktopSession& session) {
    backends.create_key_simulator = [display = session.wayland_display] {
        return platform::create_wlr_key_simulator({display});
    };
    platform::SwayKeyboardHookOptions hook;
    hook.socket = session.sway_socket;
    backends.keyboard_hook = platform::create_sway_keyboard_hook(std::move(hook));
    backends.clipboard = shell::data_control_clipboard_backend(open_data_control(session));
    shell::SwayShortcutOptions shortcuts;
    shortcuts.socket = session.sway_socket;
    backends.global_shortcuts = shell::sway_global_shortcut_backend(std::move(shortcuts));
}

// The key watch, the global shortcuts and the typing go through the one seat the user's
// keyboard is on, so they share what each must know of the others (shared_seat.h); the paste of
// characters the keymap lacks and the clipboard facility share one clipboard owner for the same
// reason.
void add_kwin_keys(Backends& backends, const DesktopSession& session) {
    auto seat = std::make_shared<platform::SharedSeat>();
    auto clipboard = open_data_control(session);
    backends.create_key_simulator = [display = session.wayland_display, seat, clipboard] {
        platform::KwinKeySimulatorOptions options;
        options.display_name = display;
        options.seat = seat;
        options.clipboard = clipboard;
        return platform::create_kwin_key_simulator(std::move(options));
    };
    platform::KwinKeyboardHookOptions hook;
    hook.seat = seat;
    backends.keyboard_hook = kwin_key_watch(platform::create_kwin_keyboard_hook(std::move(hook)));
    backends.clipboard = shell::data_control_clipboard_backend(clipboard);
    shell::KwinShortcutOptions shortcuts;
    shortcuts.seat = seat;
    backends.global_shortcuts = shell::kwin_global_shortcut_backend(std::move(shortcuts));
}

// GDK tries Wayland first wherever WAYLAND_DISPLAY is set: the fallback's X11 backends need
// its windows on XWayland, and the Wayland backends need them on the compositor itself
// (whatever GDK_BACKEND says). An X11 session is left as it always was.
void limit_display_backend(const DesktopSession& session) {
    if (native_wayland(session)) {
        gdk_set_allowed_backends("wayland");
    } else if (session.kind == SessionKind::XwaylandFallback) {
        gdk_set_allowed_backends("x11");
    }
}

} // namespace

DesktopSession current_desktop_session() {
    return detect_desktop_session(process_session_environment(), system_session_probes());
}

Backends system_backends(const DesktopSession& session) {
    Backends backends = common_backends();
    switch (session.kind) {
    case SessionKind::Sway:
        add_sway_keys(backends, session);
        break;
    case SessionKind::Kwin:
        add_kwin_keys(backends, session);
        break;
    case SessionKind::X11:
    case SessionKind::XwaylandFallback:
        add_x11_keys(backends);
        break;
    }
    backends.session = session;
    return backends;
}

ProgramParts compose_program() {
    ProgramParts parts;
    parts.data_dir = resolve_data_dir();
    std::error_code ignored; // the logging facility retries a folder it cannot create
    std::filesystem::create_directories(parts.data_dir / "logs", ignored);
    parts.runtime = std::make_shared<platform::Runtime>();
    const DesktopSession session = current_desktop_session();
    limit_display_backend(session);
    parts.backends = system_backends(session);
    return parts;
}

namespace {

TranscribeOptions transcribe_options(const Backends& backends) {
    TranscribeOptions options;
    options.hosts = backends.speech_hosts;
    options.random_bytes = backends.random_bytes;
    return options;
}

DictationBackends dictation_backends(const Backends& backends,
                                     std::shared_ptr<RecognizerCache> device) {
    return DictationBackends{backends.monitor,
                             backends.audio,
                             backends.create_key_simulator,
                             backends.access_token,
                             transcribe_options(backends),
                             std::move(device),
                             DeviceSessionOptions{},
                             backends.wall_clock_ms};
}

CommandBackends command_backends(const Backends& backends,
                                 std::shared_ptr<RecognizerCache> device) {
    return CommandBackends{backends.audio,
                           backends.create_key_simulator,
                           backends.monitor,
                           backends.access_token,
                           transcribe_options(backends),
                           std::move(device),
                           DeviceSessionOptions{},
                           backends.session.kind == SessionKind::XwaylandFallback};
}

// The model is loaded by the first session that needs it, never here: start-up stays as
// fast as it was and a program that uses the service never holds it.
std::shared_ptr<RecognizerCache> recognizer_cache(const Backends& backends,
                                                  std::shared_ptr<platform::Runtime> runtime) {
    RecognizerCacheOptions options;
    options.run_after = [runtime = std::move(runtime)](std::chrono::milliseconds delay,
                                                       std::function<void()> job) {
        runtime->run_after(delay, std::move(job));
    };
    return RecognizerCache::create(backends.recognizer, std::move(options));
}

// ---- setup steps ----------------------------------------------------------------------

void setup_history(shell::App& app, const ProgramParts& parts) {
    auto history = HistoryManager::open(parts.data_dir, [clock = parts.backends.wall_clock_ms] {
        return static_cast<std::int64_t>(clock() / 1000);
    });
    if (!history) {
        fatal("Failed to init history DB", history.error());
    }
    app.manage<HistoryManager>(*history);
}

void setup_audio_recorder(shell::App& app, const Backends& backends) {
    app.manage<AudioRecorder>(AudioRecorder::create(backends.audio));
}

void setup_key_simulator(shell::App& app, const Backends& backends) {
    auto simulator = backends.create_key_simulator();
    if (!simulator) {
        // The text output creates it on first use when it is missing.
        log::warn(LIB_TARGET, "Failed to create the key simulator: {}", simulator.error().text());
        return;
    }
    app.manage<KeySimulatorState>(std::make_shared<KeySimulatorState>(std::move(*simulator)));
}

[[nodiscard]] Status setup_main_window(shell::App& app) {
    auto window = main_window_builder(app).build();
    if (!window) {
        return std::unexpected(window.error());
    }
    return {};
}

// Builds the tray menu and icon and registers TrayMenuState.
[[nodiscard]] Status setup_tray(shell::App& app) {
    return build_tray(app);
}

// The push-to-talk key and the dictation flow, and the ports of the commands, the web-page
// shortcut and the updater: registered before the keyboard-hook thread starts, so no key
// reaction finds one of them missing.
void setup_modules(shell::App& app, const Backends& backends) {
    auto push_to_talk = PushToTalkKey::create(backends.keyboard_hook);
    app.manage<PushToTalkKey>(push_to_talk);
    auto device = recognizer_cache(backends, app.state<platform::Runtime>());
    install_dictation(app, dictation_backends(backends, device));
    app.manage(std::make_shared<CommandPorts>(
        program_command_ports(app, command_backends(backends, device), push_to_talk)));
    app.manage(std::make_shared<WebPagePorts>(shell_web_page_ports(app, backends.wall_clock_ms)));
    app.manage(std::make_shared<UpdaterFacility>(shell_updater_facility(app)));
}

// set_ptt_key with the `ptt_key` setting, then register_ptt_callbacks with the
// dictation's press and release reactions (which starts the keyboard-hook thread).
void setup_push_to_talk(shell::App& app, const AppSettings& settings) {
    auto push_to_talk = app.state<PushToTalkKey>();
    auto flow = app.state<DictationFlow>();
    push_to_talk->set_ptt_key(settings.ptt_key);
    push_to_talk->register_ptt_callbacks([flow] { flow->on_ptt_press(); },
                                         [flow] { flow->on_ptt_release(); });
}

// register_dictation_shortcut, then register_web_shortcut, with one settings record.
void setup_shortcuts(shell::App& app, const AppSettings& settings) {
    if (auto shortcuts = app.state<DictationShortcuts>()) {
        shortcuts->register_dictation_shortcut(settings);
    }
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

void log_desktop_session(const DesktopSession& session) {
    log::info(LIB_TARGET, "Desktop session: {}", session_name(session.kind));
    if (session.kind == SessionKind::XwaylandFallback) {
        log::warn(LIB_TARGET,
                  "Push-to-talk and typing reach only X11 applications on this desktop: {}",
                  session.fallback_reason);
    }
}

} // namespace

Status setup_app(shell::App& app, const ProgramParts& parts) {
    const Backends& backends = parts.backends;
    app.manage<platform::Runtime>(parts.runtime);
    setup_history(app, parts);
    setup_audio_recorder(app, backends);
    setup_key_simulator(app, backends);
    if (Status window = setup_main_window(app); !window) {
        return window;
    }
    if (Status tray = setup_tray(app); !tray) {
        return tray;
    }
    setup_modules(app, backends);
    const AppSettings settings = load_settings();
    setup_push_to_talk(app, settings);
    setup_shortcuts(app, settings);
    setup_updater(app);
    log::info(LIB_TARGET, "Quorvel started. Shortcut: {}", settings.shortcut);
    log_desktop_session(backends.session);
    return {};
}

} // namespace quorvel
