// A fake audio host for tests: an ideal microphone that plays a given buffer and an ideal
// speaker that keeps what it was given, each able to misbehave on request.
//
// Always owned by a shared_ptr (devices and streams keep it alive). Set the plans before
// handing the host to the code under test; the observations may be read from any thread
// at any time. Streams run their callbacks on a thread of their own,
// like a real backend, and stop (joining that thread) when dropped.
//
// Pacing: `speed` 1.0 delivers or requests buffers in real time, k > 0 k times faster,
// and 0 as fast as the callbacks return (a speaker: 20 times real time, so one left open
// does not fill the memory).
#pragma once

#include "platform/audio/audio.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::audio {

using FakeSamples = std::variant<std::vector<std::int16_t>, std::vector<std::int32_t>,
                                 std::vector<std::uint16_t>, std::vector<float>>;

struct FakeInputPlan {
    bool present = true; // false: no default input device
    StreamConfig config{48000, 1, SampleFormat::F32};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    // Interleaved samples; their type must match the callback the stream is built with.
    FakeSamples samples = std::vector<float>{};
    std::size_t frames_per_buffer = 480;
    double speed = 0.0;
    bool loop = false;
    // A stream error reported right after the buffer with this index (0-based).
    std::optional<std::size_t> error_after_buffer;
    std::string error_text = "fake stream error";
};

struct FakeOutputPlan {
    bool present = true; // false: no default output device
    StreamConfig config{48000, 2, SampleFormat::F32};
    std::optional<std::string> config_error;
    std::optional<std::string> build_error;
    std::optional<std::string> start_error;
    std::chrono::milliseconds open_delay{0}; // a slow device: build waits this long
    std::size_t frames_per_buffer = 480;
    double speed = 0.0;
    // Frames requested before a drop is honoured, so a test sees a whole sound played
    // however slowly the fake's thread is scheduled.
    std::size_t frames_before_stop = 0;
    std::optional<std::size_t> error_after_buffer;
    std::string error_text = "fake output error";
};

class FakeHost final : public Host, public std::enable_shared_from_this<FakeHost> {
public:
    FakeHost(FakeInputPlan input, FakeOutputPlan output);
    FakeHost()
        : FakeHost(FakeInputPlan{}, FakeOutputPlan{}) {}

    std::unique_ptr<Device> default_input_device() override;
    std::unique_ptr<Device> default_output_device() override;

    const FakeInputPlan& input_plan() const { return m_input; }
    const FakeOutputPlan& output_plan() const { return m_output; }

    // Observations.
    struct Observed {
        std::vector<StreamConfig> input_streams_built;  // config and callback format
        std::vector<StreamConfig> output_streams_built; // config and callback format
        std::size_t input_buffers_delivered = 0;
        // Input streams that have delivered every sample of the plan once.
        std::size_t input_plans_finished = 0;
        int open_streams = 0;
        // Everything written by output callbacks, interleaved, per format.
        std::vector<float> output_f32;
        std::vector<std::int16_t> output_i16;
        std::vector<std::chrono::steady_clock::duration> output_stream_lifetimes;
    };
    Observed observed() const;

    // Blocks until `streams` input streams have each delivered the plan once, or `limit`
    // has passed.
    bool wait_input_finished(std::chrono::milliseconds limit, std::size_t streams = 1) const;
    // Blocks until no stream is open, or `limit` has passed.
    bool wait_streams_closed(std::chrono::milliseconds limit) const;

    // While held, default_input_device() and default_output_device() wait for the release
    // (a device that takes long to open, or a test that must look before the code goes on).
    void hold_devices();
    void release_devices();

    // For the fake's own streams.
    void note(const std::function<void(Observed&)>& change);

private:
    const FakeInputPlan m_input;
    const FakeOutputPlan m_output;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Observed m_observed; // guarded by m_mutex
    bool m_held = false; // guarded by m_mutex

    void wait_while_held() const;
};

} // namespace quorvel::platform::audio
