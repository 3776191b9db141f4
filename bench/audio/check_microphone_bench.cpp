// What `check_microphone` costs on the event loop: the body's own steps (the default input
// device of the audio host, and its default input configuration) on the real PortAudio
// host, once the host has read its device list. With a PulseAudio server of the
// benchmark's own (a microphone) and with none (no device). Goal: median <= 2 ms.
#include "platform/audio/audio.h"
#include "tests/support/pulse/pulse_server.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace quorvel {
namespace {

namespace audio = platform::audio;

bool check_microphone(audio::Host& host) {
    auto device = host.default_input_device();
    return device && device->default_input_config().has_value();
}

void measure(benchmark::State& state, audio::Host& host, bool expected) {
    // The first answer waits for the host's first device scan.
    if (check_microphone(host) != expected) {
        state.SkipWithError("unexpected answer");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(check_microphone(host));
    }
}

void BM_CheckMicrophoneWithPulseAudio(benchmark::State& state) {
    auto server = test::PulseServer::start();
    if (!server) {
        state.SkipWithError(server.error().text().c_str());
        return;
    }
    auto host = audio::system_host();
    measure(state, *host, true);
}
BENCHMARK(BM_CheckMicrophoneWithPulseAudio)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_CheckMicrophoneWithoutDevice(benchmark::State& state) {
    test::keep_alsa_plugins_loaded();
    setenv("PULSE_SERVER", "unix:/nonexistent/quorvel-bench/native", 1);
    auto host = audio::system_host();
    measure(state, *host, false);
    unsetenv("PULSE_SERVER");
}
BENCHMARK(BM_CheckMicrophoneWithoutDevice)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

} // namespace
} // namespace quorvel

BENCHMARK_MAIN();
