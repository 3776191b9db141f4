#include "src/ui/commands/permissions.h"

#include "src/dictation/keystrokes.h"
#include "src/ui/commands/ports.h"

namespace quorvel::command_bodies {

namespace {

// Opening a stream is what makes the system ask for microphone access; 200 ms gives the
// prompt (or the device) time to come up before the stream is dropped again.
constexpr std::chrono::milliseconds MICROPHONE_PROBE{200};

} // namespace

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
    // Opening the device is the request; a stream that then fails to start changes nothing
    // of the answer.
    (void)(*stream)->play();
    ports.sleep(MICROPHONE_PROBE);
    stream->reset();
    return bool_reply(true);
}

Result<std::string> accessibility_granted(const CommandArgs&) {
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

Result<std::string> is_x11_only_desktop(const CommandArgs& args) {
    return bool_reply(command_ports(*args.app).x11_only_desktop);
}

} // namespace quorvel::command_bodies
