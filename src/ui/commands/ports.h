// What the command bodies reach outside the state registry's own objects, and the reply
// texts every group of bodies shares. The bodies log under "quorvel_lib::commands".
//
// Contract:
// - Each body takes the arguments the dispatcher took and answers JSON text or an error
//   text. Every body runs on the main thread (CommandRuns::MainThread) except
//   retry_transcription, clear_all_data and check_for_update, which run on a thread of
//   the command pool (CommandRuns::OwnThread, command_pool.h).
// - Bodies that change settings go through update_settings, so a field a body does not
//   own is never set back to an older value by it.
// - Settings writes, shortcut (un)registrations, tray relabelling, events and the
//   microphone probe's stream errors never make a body fail.
// - The outside world is reached through the CommandPorts managed in the state registry:
//   the program's start-up registers its own (src/program/wiring/commands.h), tests
//   register scripted ones. Serving a command that needs them before they are registered
//   is a fault of the program: fatal.
#pragma once

#include "platform/audio/audio.h"
#include "platform/common/error.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/monitor/monitor.h"
#include "platform/secret_store/secret_store.h"
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "src/data/settings.h"
#include "src/transcribe/device_session.h"
#include "src/transcribe/options.h"
#include "src/transcribe/recognizer_cache.h"
#include "src/transcribe/retry.h"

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
    // The retry's recognition on this computer.
    std::shared_ptr<RecognizerCache> device;
    DeviceSessionOptions device_options;
    // What the retry does with its text: events, typing, pasting, the clipboard.
    RetryEffects retry;
    // Push-to-talk and typing reach only the X11 applications of this desktop (a Wayland
    // desktop the program runs on through XWayland): the main page warns.
    bool x11_only_desktop = false;
};

// The managed CommandPorts (fatal when none is managed).
CommandPorts command_ports(const shell::App& app);

// The JSON replies "null", and "true" or "false".
[[nodiscard]] Result<std::string> null_reply();
std::string bool_reply(bool value);

} // namespace quorvel
