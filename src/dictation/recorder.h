// The audio recorder: captures the default microphone for one dictation at a time on a
// thread of its own (the recorder thread), keeps the whole recording as mono samples at the
// device rate, hands the level on every 512 samples (the program emits it as
// `audio-level`), and sends 16 kHz 16-bit PCM chunks to the streaming session. Logs under
// "quorvel_lib::recorder".
//
// Threads: the four operations of Recorder may be called from any thread. In AudioRecorder
// each of the three fields has its own mutex; no operation holds two of them, and none is
// held while waiting for the thread. The recorder thread takes only the `recording` lock,
// once at the end. Audio reaches the recorder thread from the audio library's callback
// thread through a lock-free ring (sample_ring.h) of two seconds of mono audio: the
// callback allocates, locks and logs nothing, and drops a buffer the full ring has no room
// for; the count of dropped buffers is one warning when the recording ends. The level and
// the PCM chunks leave from the recorder thread.
#pragma once

#include "platform/audio/audio.h"
#include "platform/runtime/channel.h"
#include "src/transcribe/pcm_chunk.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace quorvel {

// Takes the level of the last 512 samples, from 0 to 1, each time the recording reaches or
// passes a multiple of 512 samples. Called on the recorder thread; failures are the
// callee's.
using LevelCallback = std::function<void(float level)>;

// A stopped recording: what Stop hands back, the one type the flow keeps of it.
struct CapturedAudio {
    std::vector<float> samples; // mono, the whole recording at the device rate
    std::uint32_t sample_rate = 0;
};

struct RecorderStop {
    platform::Sender<CapturedAudio> reply;
};
struct RecorderCancel {};
using RecorderCommand = std::variant<RecorderStop, RecorderCancel>;

struct RecorderTiming {
    // How long the recorder thread waits for a command between two drains.
    std::chrono::nanoseconds command_poll{std::chrono::milliseconds(5)};
};

// What the dictation flow asks of a recorder, under the names it calls them by. Every
// operation may be called from any thread and none waits for audio.
class Recorder {
public:
    virtual ~Recorder() = default;

    // Starts a recording unless one runs (then only `pcm` is dropped). Returns at once:
    // `is_recording()` is already true, and the recorder clears it when the microphone
    // cannot be opened.
    virtual void start_recorder(LevelCallback on_level, std::optional<PcmSender> pcm) = 0;
    [[nodiscard]] virtual bool is_recording() const = 0;
    // Hands the command to the recorder thread; dropped silently when there is none.
    virtual void send_recorder_command(RecorderCommand command) = 0;
    // Joins the recorder thread (send Stop or Cancel first) and forgets the command sender.
    virtual void stop_recorder() = 0;
};

// The recorder on an audio host: one recorder thread per recording.
class AudioRecorder final : public Recorder {
public:
    // Idle: not recording, no command sender, no recorder thread.
    static std::shared_ptr<AudioRecorder> create(std::shared_ptr<platform::audio::Host> host,
                                                 RecorderTiming timing = {});

    // Ends a recorder thread still running (as if its command sender had gone) and joins it.
    ~AudioRecorder() override;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    void start_recorder(LevelCallback on_level, std::optional<PcmSender> pcm) override;
    [[nodiscard]] bool is_recording() const override;
    void send_recorder_command(RecorderCommand command) override;
    void stop_recorder() override;

private:
    struct RecordingFlag {
        mutable std::mutex mutex;
        bool value = false; // guarded by mutex
        void set(bool v) {
            std::lock_guard lock(mutex);
            value = v;
        }
        bool get() const {
            std::lock_guard lock(mutex);
            return value;
        }
    };

    AudioRecorder(std::shared_ptr<platform::audio::Host> host, RecorderTiming timing);

    const std::shared_ptr<platform::audio::Host> m_host;
    const RecorderTiming m_timing;
    const std::shared_ptr<RecordingFlag> m_recording; // shared with the recorder thread
    std::mutex m_command_mutex;
    std::optional<platform::Sender<RecorderCommand>> m_command_tx; // guarded by m_command_mutex
    std::mutex m_worker_mutex;
    std::optional<std::thread> m_worker; // guarded by m_worker_mutex
};

// Sends Stop with a reply channel of its own and waits up to `limit` for the recording;
// nothing when none came (the recorder had ended, or did not answer in time).
std::optional<CapturedAudio> stop_and_take_audio(Recorder& recorder,
                                                 std::chrono::milliseconds limit);

} // namespace quorvel
