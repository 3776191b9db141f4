#include "src/dictation/recorder.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"
#include "src/dictation/recorder_dsp.h"
#include "src/dictation/sample_ring.h"

#include <algorithm>

namespace quorvel {

namespace audio = platform::audio;

namespace {

// The capture ring holds this much mono audio at the device rate. The recorder thread drains
// it every few milliseconds, so only a thread held up for seconds loses buffers.
constexpr std::size_t CAPTURE_BACKLOG_SECONDS = 2;
constexpr std::size_t CAPTURE_MIN_SAMPLES = std::size_t{1} << 14;
// Block slots for buffers of this many mono samples on average; the backends deliver at
// least 64 frames a buffer, so the samples run out before the slots do.
constexpr std::size_t CAPTURE_SAMPLES_PER_SLOT = 32;

std::shared_ptr<SampleRing> make_capture_ring(std::uint32_t sample_rate) {
    const std::size_t samples =
        std::max(CAPTURE_MIN_SAMPLES, std::size_t{sample_rate} * CAPTURE_BACKLOG_SECONDS);
    return std::make_shared<SampleRing>(samples, samples / CAPTURE_SAMPLES_PER_SLOT);
}

// The data callbacks run on the audio library's thread: they convert and mix one buffer to
// mono straight into the capture ring, which drops it (and counts the drop) when full. No
// allocation, no lock and no log line happens here.
template <typename T>
audio::InputFn<T> on_input(std::shared_ptr<SampleRing> ring, std::size_t channels) {
    return [ring = std::move(ring), channels](std::span<const T> data) {
        ring->try_push(mono_length(data.size(), channels), [&](SampleRing::BlockWriter& out) {
            mix_to_mono_into(data, channels, out);
        });
    };
}
audio::InputFn<std::int16_t> on_input_i16(std::shared_ptr<SampleRing> ring, std::size_t channels) {
    return on_input<std::int16_t>(std::move(ring), channels);
}
audio::InputFn<std::int32_t> on_input_i32(std::shared_ptr<SampleRing> ring, std::size_t channels) {
    return on_input<std::int32_t>(std::move(ring), channels);
}
audio::InputFn<std::uint16_t> on_input_u16(std::shared_ptr<SampleRing> ring, std::size_t channels) {
    return on_input<std::uint16_t>(std::move(ring), channels);
}
audio::InputFn<float> on_input_f32(std::shared_ptr<SampleRing> ring, std::size_t channels) {
    return on_input<float>(std::move(ring), channels);
}

void log_input_stream_error(std::string_view error) {
    log::error(RECORDER_TARGET, "Audio stream error: {}", error);
}

std::optional<audio::InputDataCallback> choose_callback(audio::SampleFormat format,
                                                        std::shared_ptr<SampleRing> ring,
                                                        std::size_t channels) {
    switch (format) {
    case audio::SampleFormat::I16:
        return on_input_i16(std::move(ring), channels);
    case audio::SampleFormat::I32:
        return on_input_i32(std::move(ring), channels);
    case audio::SampleFormat::U16:
        return on_input_u16(std::move(ring), channels);
    case audio::SampleFormat::F32:
        return on_input_f32(std::move(ring), channels);
    case audio::SampleFormat::Other:
        break;
    }
    return std::nullopt;
}

// Everything one recording holds, declared so that destruction (reverse order) releases
// it as a recording ends: the PCM sender first (the session sees the end of its audio),
// then the stream (capture stops), then the buffers, the capture ring and the device.
// Buffers that the callback stores after the last drain are lost with the ring.
struct Recording {
    std::unique_ptr<audio::Device> device;
    std::shared_ptr<SampleRing> capture; // shared with the data callback
    std::vector<float> captured;         // the buffer taken from the ring last
    std::optional<CaptureAccumulator> buffers;
    std::unique_ptr<audio::Stream> stream;
    std::optional<PcmSender> pcm;
};

class RecorderThread {
public:
    RecorderThread(std::shared_ptr<audio::Host> host, RecorderTiming timing, LevelCallback on_level,
                   std::function<void()> clear_recording,
                   platform::Receiver<RecorderCommand> commands, std::optional<PcmSender> pcm)
        : m_host(std::move(host))
        , m_timing(timing)
        , m_on_level(std::move(on_level))
        , m_clear_recording(std::move(clear_recording))
        , m_commands(std::move(commands)) {
        m_rec.pcm = std::move(pcm);
    }

    void run() {
        if (!open_microphone()) {
            m_clear_recording();
            return;
        }
        capture_loop();
        end_capture();
    }

private:
    bool open_microphone() {
        m_rec.device = m_host->default_input_device();
        if (!m_rec.device) {
            log::error(RECORDER_TARGET, "No input device available");
            return false;
        }
        auto config = m_rec.device->default_input_config();
        if (!config) {
            log::error(RECORDER_TARGET, "Failed to get input config: {}", config.error().text());
            return false;
        }
        m_rec.capture = make_capture_ring(config->sample_rate);
        auto callback = choose_callback(config->format, m_rec.capture, config->channels);
        if (!callback) {
            log::error(RECORDER_TARGET, "Unsupported sample format");
            return false;
        }
        auto stream = m_rec.device->build_input_stream(*config, std::move(*callback),
                                                       &log_input_stream_error);
        if (!stream) {
            log::error(RECORDER_TARGET, "Failed to build stream: {}", stream.error().text());
            return false;
        }
        m_rec.stream = std::move(*stream);
        if (auto played = m_rec.stream->play(); !played) {
            log::error(RECORDER_TARGET, "Failed to play stream: {}", played.error().text());
            m_rec.stream.reset();
            return false;
        }
        m_rate = config->sample_rate;
        m_rec.buffers.emplace(m_rate, m_rec.pcm.has_value());
        return true;
    }

    void capture_loop() {
        for (;;) {
            drain_captured_audio();
            if (m_rec.buffers->chunk_due()) {
                send_pcm_chunk();
            }
            auto received = m_commands.receive_for(m_timing.command_poll);
            if (received.timed_out()) {
                continue;
            }
            if (received.disconnected()) {
                return;
            }
            auto& command = *received.value;
            if (auto* stop = std::get_if<RecorderStop>(&command)) {
                drain_captured_audio();
                send_pcm_chunk();
                m_clear_recording();
                stop->reply.send(CapturedAudio{m_rec.buffers->take_recording(), m_rate});
                stop->reply.close();
                return;
            }
            m_clear_recording(); // Cancel: no drain, no final chunk, no reply
            return;
        }
    }

    // Lets go of the PCM sender and then of the stream, in the order the members' release
    // would, so that the count of buffers the full ring dropped is final for its line.
    void end_capture() {
        m_rec.pcm.reset();
        m_rec.stream.reset();
        if (auto dropped = m_rec.capture->dropped_blocks(); dropped > 0) {
            log::warn(RECORDER_TARGET,
                      "Dropped {} captured audio buffers: the recorder fell behind", dropped);
        }
    }

    void drain_captured_audio() {
        while (m_rec.capture->try_pop(m_rec.captured)) {
            if (auto level = m_rec.buffers->add_buffer(m_rec.captured)) {
                if (m_on_level) {
                    m_on_level(*level);
                }
            }
        }
    }

    void send_pcm_chunk() {
        auto chunk = m_rec.buffers->take_chunk();
        if (chunk && !chunk->empty()) {
            m_rec.pcm->send(std::move(*chunk));
        }
    }

    std::shared_ptr<audio::Host> m_host;
    RecorderTiming m_timing;
    LevelCallback m_on_level;
    std::function<void()> m_clear_recording;
    platform::Receiver<RecorderCommand> m_commands;
    std::uint32_t m_rate = 0;
    Recording m_rec; // last member: released first when the thread ends
};

} // namespace

std::shared_ptr<AudioRecorder> AudioRecorder::create(std::shared_ptr<audio::Host> host,
                                                     RecorderTiming timing) {
    return std::shared_ptr<AudioRecorder>(new AudioRecorder(std::move(host), timing));
}

AudioRecorder::AudioRecorder(std::shared_ptr<audio::Host> host, RecorderTiming timing)
    : m_host(std::move(host))
    , m_timing(timing)
    , m_recording(std::make_shared<RecordingFlag>()) {}

AudioRecorder::~AudioRecorder() {
    {
        std::lock_guard lock(m_command_mutex);
        m_command_tx.reset();
    }
    std::lock_guard lock(m_worker_mutex);
    if (m_worker && m_worker->joinable()) {
        m_worker->join();
    }
}

void AudioRecorder::start_recorder(LevelCallback on_level, std::optional<PcmSender> pcm) {
    if (is_recording()) {
        return; // `pcm` is dropped here: that session's audio ends at once
    }
    auto [command_tx, command_rx] = platform::make_unbounded_channel<RecorderCommand>();
    m_recording->set(true);
    auto flag = m_recording;
    std::thread worker([host = m_host, timing = m_timing, on_level = std::move(on_level), flag,
                        commands = std::move(command_rx), pcm = std::move(pcm)]() mutable {
        RecorderThread thread(
            std::move(host), timing, std::move(on_level), [flag] { flag->set(false); },
            std::move(commands), std::move(pcm));
        thread.run();
    });
    {
        std::lock_guard lock(m_command_mutex);
        m_command_tx = std::move(command_tx);
    }
    std::lock_guard lock(m_worker_mutex);
    if (m_worker && m_worker->joinable()) {
        m_worker->detach();
    }
    m_worker = std::move(worker);
}

bool AudioRecorder::is_recording() const {
    return m_recording->get();
}

void AudioRecorder::send_recorder_command(RecorderCommand command) {
    std::lock_guard lock(m_command_mutex);
    if (m_command_tx) {
        m_command_tx->send(std::move(command));
    }
}

void AudioRecorder::stop_recorder() {
    std::optional<std::thread> worker;
    {
        std::lock_guard lock(m_worker_mutex);
        worker = std::exchange(m_worker, std::nullopt);
    }
    if (worker && worker->joinable()) {
        worker->join();
    }
    std::lock_guard lock(m_command_mutex);
    m_command_tx.reset();
}

std::optional<CapturedAudio> stop_and_take_audio(Recorder& recorder,
                                                 std::chrono::milliseconds limit) {
    auto [reply_tx, reply_rx] = platform::make_unbounded_channel<CapturedAudio>();
    // The only sender goes with the command, so a recorder that has ended closes the reply.
    recorder.send_recorder_command(RecorderStop{std::move(reply_tx)});
    platform::Received<CapturedAudio> reply = reply_rx.receive_for(limit);
    return std::move(reply.value);
}

} // namespace quorvel
