// The composition root: the one place that names the program's real backends, finds the
// data folder, makes the run time and the clocks, and the setup hook that builds the
// program on them.
//
// compose_program resolves the data folder (creating its logs folder), makes the run time,
// finds the desktop session (desktop_session.h), points the toolkit at its display backend
// and picks the system's backends for that session: the Wayland ones of sway or KWin, or
// the X11 ones on an X11 session and on any other Wayland desktop (through XWayland). setup_app
// registers the shared objects in the state registry and builds, once each, the ports records that
// the modules look up there (the dictation flow's, the commands', the web-page shortcut's, the
// updater's: one file each in wiring/), all from the one ProgramParts record it is given. No other
// code names a backend, a clock or the run time, or builds ports of its own, so a test composes the
// same program on fakes by passing its own parts: the program and the test differ here only.
//
// Threads: compose_program on the main thread before the application is built (it asks the
// desktop what it is and opens nothing else yet; the run time's workers start); setup_app
// on the main thread, once, when the event loop has started.
#pragma once

#include "platform/audio/audio.h"
#include "platform/common/error.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/monitor/monitor.h"
#include "platform/random/random.h"
#include "platform/recognizer/recognizer.h"
#include "platform/runtime/runtime.h"
#include "platform/secret_store/secret_store.h"
#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/global_shortcut.h"
#include "src/program/desktop_session.h"
#include "src/transcribe/options.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

namespace quorvel {

struct Backends {
    // The microphone, the cue output and the microphone check.
    std::shared_ptr<platform::audio::Host> audio;
    // Creates the one key simulator: at setup, and again on first use when that failed.
    platform::KeySimulatorFactory create_key_simulator;
    // What the push-to-talk key watches; it must not count the key simulator's own typing.
    std::shared_ptr<platform::KeyboardHook> keyboard_hook;
    // The monitor the overlay is placed on and its dropped place is stored against.
    platform::MonitorQuery monitor;
    // The access token of every speech connection.
    platform::TokenSource access_token;
    // The speech sessions' trace ids.
    platform::RandomBytes random_bytes;
    // Where the speech services are.
    ServiceHosts speech_hosts;
    // The model that recognises speech on this computer.
    platform::RecognizerModel recognizer;
    // Milliseconds since 1970 UTC: the history rows' time stamps, the shortcuts' debounce.
    std::function<std::uint64_t()> wall_clock_ms;
    // The shell's clipboard and global shortcuts; run() hands them to the application
    // builder. Empty: the shell's own (GTK's clipboard, X11 grabs).
    shell::ClipboardBackendFactory clipboard;
    shell::GlobalShortcutBackendFactory global_shortcuts;
    // The desktop session they were chosen for. On the XWayland fallback push-to-talk and
    // typing reach only the desktop's X11 applications: setup_app logs it once with the
    // reason, and the main page shows it.
    DesktopSession session;
};

// The desktop this process runs on: the environment and the desktop's own answers
// (desktop_probes.h).
[[nodiscard]] DesktopSession current_desktop_session();

// PortAudio, GDK monitors, the Secret Service, getrandom, the build's speech hosts,
// pocketsphinx's US English model and the system clock everywhere; the keys, the typing,
// the clipboard and the global shortcuts of `session`:
// - X11 and the XWayland fallback: XTest through a keyboard of the program's own, XInput2
//   raw keys, GTK's clipboard, X11 grabs (the fallback with its reason);
// - sway: its IPC bindings, the wlroots virtual keyboard and input method, wlr data-control
//   and sway bindings for the shortcuts;
// - KWin: kglobalaccel and fake input sharing one seat, wlr data-control, and X11 grabs for
//   the shortcuts, which refuse every shortcut on a Wayland display (only the push-to-talk
//   key starts a dictation there until KWin's shortcuts have a backend).
Backends system_backends(const DesktopSession& session);

// What the program is built from.
struct ProgramParts {
    // The data folder: the history store's, and the logs' parent.
    std::filesystem::path data_dir;
    // The speech sessions' run time (registered by setup_app).
    std::shared_ptr<platform::Runtime> runtime;
    Backends backends;
};

// The data folder (resolve_data_dir, with its logs folder created; a failure to create it
// is left to the logging facility's retries), a new run time, and system_backends() of the
// current desktop session, whose display backend GDK is limited to from now on (Wayland on
// sway and KWin, X11 on the XWayland fallback). Called before the toolkit starts.
ProgramParts compose_program();

// The setup hook, on the main thread when the event loop has started.
[[nodiscard]] Status setup_app(shell::App& app, const ProgramParts& parts);

} // namespace quorvel
