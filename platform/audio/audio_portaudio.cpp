// PortAudio backend of the audio layer (the ALSA host API; PulseAudio and PipeWire are
// reached through ALSA's plugins on desktops).
//
// PortAudio facts this file is built around:
// - Its API is not thread-safe, while a cue may open the speaker while the recorder opens
//   the microphone: every call except the stream callbacks goes through one mutex.
// - Pa_Initialize reads the whole device list (every ALSA plugin, a try at JACK): 120-200 ms
//   of CPU. So the host holds one initialisation for as long as it lives and reads what a
//   stream needs (the default devices and their default configurations) once per
//   initialisation, on a thread of its own; asking for a device or its configuration
//   then costs nothing, and opening the stream is the only audio work when a recording
//   starts. The list is read again, on that thread, when the device set may have changed
//   (device_watch.h) and nothing holds the old list any more: Devices and Streams each
//   keep the initialisation they came from, and PortAudio counts initialisations.
// - Always pass a frames-per-buffer count: with "unspecified" the ALSA host picks sizes
//   that some plugins handle badly.
// - Stop with Pa_AbortStream: Pa_StopStream waits for queued buffers and can hang forever
//   when a device delivers no audio.
// - No card and no sound server gives paNoDevice as the default: that is "no device".
#include "platform/audio/audio.h"

#include "platform/audio/device_watch.h"
#include "platform/audio/library_noise.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::platform::audio {
namespace {

// A device offering more channels (the PulseAudio plugin offers 32) is opened with two.
constexpr int MAX_CHANNELS = 2;
// 10 ms buffers: small enough for a live level meter, large enough for the ALSA plugins.
constexpr double BUFFER_SECONDS = 0.010;

// The "high" latency (about 35 ms through the PulseAudio plugin): with the "low" one the
// plugin underruns at the start of a stream and a short cue loses its first tone.
PaTime suggested_latency(const PaDeviceInfo& info, bool input) {
    return input ? info.defaultHighInputLatency : info.defaultHighOutputLatency;
}

std::mutex& pa_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string pa_error_text(PaError error) {
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
        if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
            return info->errorText;
        }
    }
    return Pa_GetErrorText(error);
}

// The default configuration of device `index` for one direction. Opens the device to try
// formats, so it is read once per initialisation. The caller holds pa_mutex().
[[nodiscard]] Result<StreamConfig> read_default_config(PaDeviceIndex index, bool input) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (info == nullptr) {
        return fail(Pa_GetErrorText(paInvalidDevice));
    }
    int offered = input ? info->maxInputChannels : info->maxOutputChannels;
    if (offered <= 0) {
        return fail(input ? "The device cannot capture audio" : "The device cannot play audio");
    }
    StreamConfig config;
    config.channels = static_cast<std::uint16_t>(std::min(offered, MAX_CHANNELS));
    config.sample_rate = static_cast<std::uint32_t>(info->defaultSampleRate);
    PaStreamParameters params{index, config.channels, paFloat32, suggested_latency(*info, input),
                              nullptr};
    // PortAudio converts to whatever it is asked for; float is its native working
    // format, the 16-bit integer format the one every device can do.
    PaError first = paNoError;
    for (auto [pa, ours] :
         {std::pair{paFloat32, SampleFormat::F32}, std::pair{paInt16, SampleFormat::I16}}) {
        params.sampleFormat = pa;
        PaError result = input ? Pa_IsFormatSupported(&params, nullptr, info->defaultSampleRate)
                               : Pa_IsFormatSupported(nullptr, &params, info->defaultSampleRate);
        if (result == paFormatIsSupported) {
            config.format = ours;
            return config;
        }
        if (first == paNoError) {
            first = result;
        }
    }
    return fail(pa_error_text(first));
}

// A default device as one initialisation found it.
struct DefaultDevice {
    PaDeviceIndex index = paNoDevice;
    Result<StreamConfig> config = fail(Pa_GetErrorText(paInvalidDevice));
};

DefaultDevice read_default_device(bool input) {
    DefaultDevice device;
    device.index = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    if (device.index != paNoDevice) {
        device.config = read_default_config(device.index, input);
    }
    return device;
}

// One nested initialisation of PortAudio and the default devices it found, released on
// destruction. Immutable once acquired.
class PaLibrary {
public:
    static std::shared_ptr<PaLibrary> acquire() {
        quiet_audio_libraries();
        std::lock_guard lock(pa_mutex());
        if (Pa_Initialize() != paNoError) {
            // PortAudio counts a failed initialisation as none.
            return nullptr;
        }
        auto library = std::shared_ptr<PaLibrary>(new PaLibrary());
        library->m_input = read_default_device(true);
        library->m_output = read_default_device(false);
        return library;
    }
    ~PaLibrary() {
        std::lock_guard lock(pa_mutex());
        Pa_Terminate();
    }
    PaLibrary(const PaLibrary&) = delete;
    PaLibrary& operator=(const PaLibrary&) = delete;

    const DefaultDevice& default_device(bool input) const { return input ? m_input : m_output; }

private:
    PaLibrary() = default;
    DefaultDevice m_input;
    DefaultDevice m_output;
};

template <typename T> constexpr PaSampleFormat pa_format();
template <> constexpr PaSampleFormat pa_format<std::int16_t>() {
    return paInt16;
}
template <> constexpr PaSampleFormat pa_format<std::int32_t>() {
    return paInt32;
}
template <> constexpr PaSampleFormat pa_format<float>() {
    return paFloat32;
}

// Shared by the stream object and PortAudio's callback thread; lives as long as the
// PortAudio stream is open.
struct CallbackContext {
    ErrorCallback error;
    int channels = 0;
    std::atomic<bool> closing{false}; // atomic, seq_cst: set before we abort the stream

    virtual ~CallbackContext() = default;

    // Lost input is worth a line; an output underflow is routine while a stream primes.
    void report_flags(PaStreamCallbackFlags flags) {
        if ((flags & paInputOverflow) != 0) {
            report("Input overflow: audio was lost");
        }
    }
    void report(std::string_view text) const {
        if (error) {
            error(text);
        }
    }
};

template <typename T> struct InputContext : CallbackContext {
    InputFn<T> data;

    static int callback(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<InputContext*>(static_cast<CallbackContext*>(user));
        self->report_flags(flags);
        if (input != nullptr) {
            self->data(std::span<const T>(static_cast<const T*>(input),
                                          frames * static_cast<unsigned long>(self->channels)));
        }
        return paContinue;
    }
};

template <typename T> struct OutputContext : CallbackContext {
    OutputFn<T> data;

    static int callback(const void*, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<OutputContext*>(static_cast<CallbackContext*>(user));
        self->report_flags(flags);
        std::span<T> buffer(static_cast<T*>(output),
                            frames * static_cast<unsigned long>(self->channels));
        std::fill(buffer.begin(), buffer.end(), T{});
        self->data(buffer);
        return paContinue;
    }
};

void on_stream_finished(void* user) {
    auto* context = static_cast<CallbackContext*>(user);
    if (!context->closing.load()) {
        context->report("The audio device stopped unexpectedly");
    }
}

class PaStreamHandle final : public Stream {
public:
    PaStreamHandle(std::shared_ptr<PaLibrary> library, PaStream* stream,
                   std::unique_ptr<CallbackContext> context)
        : m_library(std::move(library))
        , m_stream(stream)
        , m_context(std::move(context)) {}

    ~PaStreamHandle() override {
        m_context->closing.store(true);
        std::lock_guard lock(pa_mutex());
        if (Pa_IsStreamStopped(m_stream) == 0) {
            Pa_AbortStream(m_stream);
        }
        Pa_CloseStream(m_stream);
    }
    PaStreamHandle(const PaStreamHandle&) = delete;
    PaStreamHandle& operator=(const PaStreamHandle&) = delete;

    [[nodiscard]] Status play() override {
        std::lock_guard lock(pa_mutex());
        PaError result = Pa_StartStream(m_stream);
        if (result != paNoError) {
            return fail(pa_error_text(result));
        }
        return {};
    }

private:
    std::shared_ptr<PaLibrary> m_library; // keeps PortAudio initialised while open
    PaStream* m_stream;
    std::unique_ptr<CallbackContext> m_context;
};

class PaDevice final : public Device {
public:
    // `role`: the direction it is the default device for, whose configuration `library`
    // has read already.
    PaDevice(std::shared_ptr<PaLibrary> library, bool role)
        : m_library(std::move(library))
        , m_role(role)
        , m_index(m_library->default_device(role).index) {}

    std::string name() const override {
        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(m_index);
        return info != nullptr && info->name != nullptr ? info->name : "";
    }

    [[nodiscard]] Result<StreamConfig> default_input_config() override {
        return default_config(true);
    }
    [[nodiscard]] Result<StreamConfig> default_output_config() override {
        return default_config(false);
    }

    [[nodiscard]] Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config,
                                                                     InputDataCallback data,
                                                                     ErrorCallback error) override {
        switch (data.index()) {
        case 0:
            return open_input<std::int16_t>(config, std::get<0>(std::move(data)), std::move(error));
        case 1:
            return open_input<std::int32_t>(config, std::get<1>(std::move(data)), std::move(error));
        case 3:
            return open_input<float>(config, std::get<3>(std::move(data)), std::move(error));
        default:
            return fail(Pa_GetErrorText(paSampleFormatNotSupported));
        }
    }

    [[nodiscard]] Result<std::unique_ptr<Stream>>
    build_output_stream(const StreamConfig& config, OutputDataCallback data,
                        ErrorCallback error) override {
        switch (data.index()) {
        case 0:
            return open_output<std::int16_t>(config, std::get<0>(std::move(data)),
                                             std::move(error));
        case 1:
            return open_output<std::int32_t>(config, std::get<1>(std::move(data)),
                                             std::move(error));
        case 3:
            return open_output<float>(config, std::get<3>(std::move(data)), std::move(error));
        default:
            return fail(Pa_GetErrorText(paSampleFormatNotSupported));
        }
    }

private:
    [[nodiscard]] Result<StreamConfig> default_config(bool input) {
        if (input == m_role) {
            return m_library->default_device(input).config;
        }
        std::lock_guard lock(pa_mutex());
        return read_default_config(m_index, input);
    }

    template <typename T>
    [[nodiscard]] Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config,
                                                             InputFn<T> data, ErrorCallback error) {
        auto context = std::make_unique<InputContext<T>>();
        context->data = std::move(data);
        return open<T>(config, true, std::move(context), std::move(error),
                       &InputContext<T>::callback);
    }

    template <typename T>
    [[nodiscard]] Result<std::unique_ptr<Stream>>
    open_output(const StreamConfig& config, OutputFn<T> data, ErrorCallback error) {
        auto context = std::make_unique<OutputContext<T>>();
        context->data = std::move(data);
        return open<T>(config, false, std::move(context), std::move(error),
                       &OutputContext<T>::callback);
    }

    template <typename T>
    [[nodiscard]] Result<std::unique_ptr<Stream>>
    open(const StreamConfig& config, bool input, std::unique_ptr<CallbackContext> context,
         ErrorCallback error, PaStreamCallback* callback) {
        if (config.channels == 0 || config.sample_rate == 0) {
            return fail(Pa_GetErrorText(config.channels == 0 ? paInvalidChannelCount
                                                             : paInvalidSampleRate));
        }
        context->error = std::move(error);
        context->channels = config.channels;

        std::lock_guard lock(pa_mutex());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(m_index);
        if (info == nullptr) {
            return fail(Pa_GetErrorText(paInvalidDevice));
        }
        PaStreamParameters params{m_index, config.channels, pa_format<T>(),
                                  suggested_latency(*info, input), nullptr};
        auto frames = static_cast<unsigned long>(
            std::max(64.0, static_cast<double>(config.sample_rate) * BUFFER_SECONDS));
        PaStream* stream = nullptr;
        PaError result =
            Pa_OpenStream(&stream, input ? &params : nullptr, input ? nullptr : &params,
                          config.sample_rate, frames, paNoFlag, callback, context.get());
        if (result != paNoError) {
            return fail(pa_error_text(result));
        }
        Pa_SetStreamFinishedCallback(stream, &on_stream_finished);
        return std::make_unique<PaStreamHandle>(m_library, stream, std::move(context));
    }

    std::shared_ptr<PaLibrary> m_library;
    bool m_role;
    PaDeviceIndex m_index;
};

// Holds the current initialisation; its thread makes the first one and the later ones.
class PaHost final : public Host {
public:
    PaHost()
        : m_thread([this] { run(); }) {}
    ~PaHost() override {
        m_watch.stop();
        m_thread.join();
    }
    PaHost(const PaHost&) = delete;
    PaHost& operator=(const PaHost&) = delete;

    std::unique_ptr<Device> default_input_device() override { return open_default(true); }
    std::unique_ptr<Device> default_output_device() override { return open_default(false); }

private:
    // Between two reads of the device list: how long the watch must stay quiet (a card
    // brings several nodes, a server its folder and then its socket), and how often a
    // list still held by a stream is looked at again.
    static constexpr std::chrono::milliseconds SETTLE{500};

    std::unique_ptr<Device> open_default(bool input) {
        std::shared_ptr<PaLibrary> library;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_ready; });
            library = m_library;
        }
        if (!library || library->default_device(input).index == paNoDevice) {
            return nullptr;
        }
        return std::make_unique<PaDevice>(std::move(library), input);
    }

    void publish(std::shared_ptr<PaLibrary> library) {
        {
            std::lock_guard lock(m_mutex);
            m_library = std::move(library);
            m_ready = true;
        }
        m_changed.notify_all();
    }

    // Reads the list again unless a device or stream still holds the current one.
    bool refresh() {
        std::shared_ptr<PaLibrary> old;
        {
            std::lock_guard lock(m_mutex);
            // Only this host hands out references, and only under m_mutex: a count of one
            // cannot grow while it is held.
            if (m_library && m_library.use_count() > 1) {
                return false;
            }
            old = std::move(m_library);
            m_ready = false;
        }
        old.reset(); // the last holder: PortAudio lets go of the old list
        m_watch.rearm();
        publish(PaLibrary::acquire());
        return true;
    }

    void run() {
        m_watch.rearm();
        publish(PaLibrary::acquire());
        bool stale = false;
        for (;;) {
            const auto woken = m_watch.wait(stale ? std::optional(SETTLE) : std::nullopt);
            if (woken == DeviceWatch::Woken::Stopped) {
                return;
            }
            if (woken == DeviceWatch::Woken::Change) {
                stale = true;
            } else if (stale) {
                stale = !refresh();
            }
        }
    }

    DeviceWatch m_watch;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false;                 // guarded by m_mutex: the first list has been read
    std::shared_ptr<PaLibrary> m_library; // guarded by m_mutex; none when PortAudio failed
    std::thread m_thread;                 // last: starts once the rest is built
};

} // namespace

std::shared_ptr<Host> system_host() {
    return std::make_shared<PaHost>();
}

std::unique_lock<std::mutex> hold_audio_library() {
    return std::unique_lock(pa_mutex());
}

} // namespace quorvel::platform::audio
