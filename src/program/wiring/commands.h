// The commands' ports on the running program: the dictation's shortcuts and push-to-talk
// key, the shell's global shortcuts, events and clipboard, the retry's text output, and the
// backends the caller chose for the microphone, the key simulator, the monitor, the access
// token, the speech sessions and the recogniser of this computer.
//
// Threads: program_command_ports runs once, on the main thread (setup_app). The ports it
// builds are called from the main thread (synchronous commands) and the command pool's
// threads; each says in src/ui/commands/ports.h what it waits for.
#pragma once

#include "platform/audio/audio.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/monitor/monitor.h"
#include "platform/secret_store/secret_store.h"
#include "shell/app.h"
#include "src/dictation/push_to_talk.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/recognizer_cache.h"
#include "src/ui/commands/ports.h"

#include <memory>

namespace quorvel {

// What the commands reach besides the shell and the registered modules.
struct CommandBackends {
    std::shared_ptr<platform::audio::Host> audio;
    platform::KeySimulatorFactory create_key_simulator;
    platform::MonitorQuery monitor;
    platform::TokenSource access_token;
    TranscribeOptions transcribe;
    std::shared_ptr<RecognizerCache> device;
    DeviceSessionOptions device_options;
    // Push-to-talk and typing reach only the X11 applications of this desktop.
    bool x11_only_desktop = false;
};

// The dictation flow registers its DictationShortcuts before any command can run; the
// lookups stay lazy so the ports hold no cycle with the flow.
CommandPorts program_command_ports(const shell::App& app, CommandBackends backends,
                                   std::shared_ptr<PushToTalkKey> hotkey);

} // namespace quorvel
