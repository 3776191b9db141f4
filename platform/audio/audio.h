// The audio device layer: the default input and output device of the default host, their
// default configuration, and input and output streams driven by callbacks.
//
// Contract for every backend:
// - A Host may be used from any thread. default_input_device()/default_output_device()
//   answer from the device list as the backend last read it, and so do the Device's
//   default configurations for that direction: asking costs no audio work and opens
//   nothing (may wait only while the backend reads the list). The backend reads the list
//   again by itself when the set of devices may have changed, so a device plugged in
//   between two streams is found. "No device" is an empty pointer, never an error.
// - A Device reports its default configuration for capture or playback; asking a device
//   for the configuration of a direction it does not have is an error.
// - build_*_stream() opens a stream with the given configuration and a typed data
//   callback; the callback's sample type must match the configuration's format. The
//   stream is built stopped; play() starts it.
// - The data and error callbacks run on the backend's own thread, never on the caller's,
//   and one at a time for one stream. They must not block: they are handed one buffer of
//   interleaved frames (`channels` samples a frame) and return.
// - Dropping a Stream stops it at once (without waiting for queued audio to drain) and
//   waits until its callbacks have returned; no callback runs after the destructor.
//   A Stream may outlive its Device and Host.
// - Errors carry the backend's own text as their message.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::platform::audio {

enum class SampleFormat { I16, I32, U16, F32, Other };

std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const StreamConfig&) const = default;
};

template <typename T> using InputFn = std::function<void(std::span<const T>)>;
template <typename T> using OutputFn = std::function<void(std::span<T>)>;

// The alternative held decides the stream's sample type.
using InputDataCallback = std::variant<InputFn<std::int16_t>, InputFn<std::int32_t>,
                                       InputFn<std::uint16_t>, InputFn<float>>;
using OutputDataCallback = std::variant<OutputFn<std::int16_t>, OutputFn<std::int32_t>,
                                        OutputFn<std::uint16_t>, OutputFn<float>>;
using ErrorCallback = std::function<void(std::string_view)>;

// Format that a data callback's alternative stands for.
SampleFormat format_of(const InputDataCallback& callback);
SampleFormat format_of(const OutputDataCallback& callback);

class Stream {
public:
    virtual ~Stream() = default;
    [[nodiscard]] virtual Status play() = 0;
};

class Device {
public:
    virtual ~Device() = default;
    virtual std::string name() const = 0;
    [[nodiscard]] virtual Result<StreamConfig> default_input_config() = 0;
    [[nodiscard]] virtual Result<StreamConfig> default_output_config() = 0;
    // The stream uses the backend's default buffer size.
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>>
    build_input_stream(const StreamConfig& config, InputDataCallback data, ErrorCallback error) = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<Stream>>
    build_output_stream(const StreamConfig& config, OutputDataCallback data,
                        ErrorCallback error) = 0;
};

class Host {
public:
    virtual ~Host() = default;
    virtual std::unique_ptr<Device> default_input_device() = 0;
    virtual std::unique_ptr<Device> default_output_device() = 0;
};

// The system's default host (PortAudio on this platform). It reads the device list on a
// thread of its own, at once and whenever the device set may have changed: the program
// makes one and keeps it.
std::shared_ptr<Host> system_host();

// For a process about to end or to replace itself (exec): waits until no set-up or release
// of the system's audio library runs and keeps any new one from starting while the lock
// lives. The library's JACK probe holds a lock in shared memory while it runs, and a
// process that goes away holding it hangs every later audio program of the user.
[[nodiscard]] std::unique_lock<std::mutex> hold_audio_library();

// Per-thread set-up that the audio APIs of some systems need before the first call on a
// thread that plays sound (COM in multithreaded mode on Windows). Linux needs none: this is
// a no-op kept so callers state the step where it belongs.
void prepare_thread_for_audio();

} // namespace quorvel::platform::audio
