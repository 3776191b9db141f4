// The dictation flow's and its shortcuts' ports on the program's modules: the shell's windows,
// events and global shortcuts, the recorder, the speech sessions on the run time, the text
// output, the cue sounds, the history store, and the backends the caller chose for the
// monitor, the cue output, the key simulator, the access token, the trace ids and the
// recogniser of this computer.
//
// Contract:
// - install_dictation runs once, on the main thread (setup_app), after HistoryManager,
//   AudioRecorder and platform::Runtime are registered. It registers TextOutput,
//   DictationFlow and DictationShortcuts in the state registry and returns the flow, whose
//   on_ptt_press / on_ptt_release are the push-to-talk callbacks.
// - The shortcut ports may be called from any thread (the shell posts the grabs to the
//   main thread).
#pragma once

#include "platform/audio/audio.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/monitor/monitor.h"
#include "platform/secret_store/secret_store.h"
#include "shell/app.h"
#include "src/dictation/dictation.h"
#include "src/dictation/dictation_shortcuts.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/recognizer_cache.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

// What the flow reaches besides the shell and the registered modules.
struct DictationBackends {
    // The monitor the overlay is placed on.
    platform::MonitorQuery monitor;
    // Where the start and stop cues play.
    std::shared_ptr<platform::audio::Host> audio;
    // Creates the key simulator when none is registered yet.
    platform::KeySimulatorFactory create_key_simulator;
    // The access token of every dictation.
    platform::TokenSource access_token;
    // The streaming sessions' hosts, waits and trace-id source.
    TranscribeOptions transcribe;
    // Speech recognised on this computer.
    std::shared_ptr<RecognizerCache> device;
    DeviceSessionOptions device_options;
    // Milliseconds since 1970 UTC: the dictation shortcut's debounce.
    std::function<std::uint64_t()> wall_clock_ms;
};

std::shared_ptr<DictationFlow> install_dictation(const shell::App& app, DictationBackends backends);

// The shell's global-shortcut facility as the shortcuts use it (by shortcut text), with
// the clock of their debounce.
GlobalShortcutPorts shell_shortcut_ports(const shell::App& app,
                                         std::function<std::uint64_t()> wall_clock_ms);

} // namespace quorvel
