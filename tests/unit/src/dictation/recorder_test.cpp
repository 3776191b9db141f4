// The recorder thread against the fake microphone: what Stop hands back, what the session
// receives, what Cancel and each failure to open the microphone leave behind.
#include "src/dictation/recorder.h"

#include "platform/audio/audio_fake.h"
#include "platform/log/log.h"
#include "tests/support/common/log_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <tuple>

namespace quorvel {
namespace {

namespace audio = platform::audio;
using namespace std::chrono_literals;
using test::LogCapture;

// Generous limits for conditions that hold within milliseconds; they only turn a hang into
// a failure.
constexpr auto LIMIT = 10s;

// The session's side of the PCM channel.
struct PcmInbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PcmChunk> chunks;
    bool closed = false;
    int open_streams_at_close = -1;
    std::function<int()> open_streams;

    PcmSender sender() {
        return PcmSender(
            [this](PcmChunk bytes) {
                std::lock_guard lock(mutex);
                chunks.push_back(std::move(bytes));
                return true;
            },
            [this] {
                std::lock_guard lock(mutex);
                closed = true;
                if (open_streams) {
                    open_streams_at_close = open_streams();
                }
                changed.notify_all();
            });
    }
    bool wait_closed() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, LIMIT, [&] { return closed; });
    }
    std::size_t total_samples() {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (auto& c : chunks) {
            n += c.size() / 2;
        }
        return n;
    }
};

struct LevelLog {
    std::mutex mutex;
    std::vector<float> levels;
    LevelCallback callback() {
        return [this](float level) {
            std::lock_guard lock(mutex);
            levels.push_back(level);
        };
    }
    std::vector<float> all() {
        std::lock_guard lock(mutex);
        return levels;
    }
};

std::optional<CapturedAudio> stop_and_collect(AudioRecorder& recorder) {
    auto [tx, rx] = platform::make_unbounded_channel<CapturedAudio>();
    recorder.send_recorder_command(RecorderStop{std::move(tx)});
    auto received = rx.receive_for(LIMIT);
    recorder.stop_recorder();
    return std::move(received.value);
}

RecorderTiming fast() {
    return RecorderTiming{std::chrono::microseconds(200)};
}

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
    }
    return v;
}

TEST(Recorder, StopHandsBackTheWholeRecordingAndClosesThePcmChannel) {
    audio::FakeInputPlan plan;
    plan.config = {48000, 1, audio::SampleFormat::F32};
    plan.samples = ramp(4800);
    plan.frames_per_buffer = 480;
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    PcmInbox inbox;
    inbox.open_streams = [&] {
        return host->observed().open_streams;
    };
    LevelLog levels;

    recorder->start_recorder(levels.callback(), inbox.sender());
    EXPECT_TRUE(recorder->is_recording());
    ASSERT_TRUE(host->wait_input_finished(LIMIT));
    auto captured = stop_and_collect(*recorder);

    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->sample_rate, 48000u);
    EXPECT_EQ(captured->samples, ramp(4800));
    EXPECT_FALSE(recorder->is_recording());
    ASSERT_TRUE(inbox.wait_closed());
    // The PCM sender goes before the stream: the session learns of the end first.
    EXPECT_EQ(inbox.open_streams_at_close, 1);
    EXPECT_TRUE(host->wait_streams_closed(LIMIT));

    // 4800 samples at ratio 3 in chunks of at least 3200 (the last may be smaller): each
    // chunk rounds on its own, so the total is 1600 within half a sample a chunk.
    {
        std::lock_guard lock(inbox.mutex);
        ASSERT_GE(inbox.chunks.size(), 1u);
        ASSERT_LE(inbox.chunks.size(), 2u);
        for (auto& c : inbox.chunks) {
            EXPECT_FALSE(c.empty());
            EXPECT_EQ(c.size() % 2, 0u);
        }
    }
    EXPECT_NEAR(static_cast<double>(inbox.total_samples()), 1600.0, 1.0);

    // 480-sample buffers: one level for every multiple of 512 passed, 9 in 4800 samples.
    auto all = levels.all();
    EXPECT_EQ(all.size(), 9u);
    for (float level : all) {
        EXPECT_GE(level, 0.0f);
        EXPECT_LE(level, 1.0f);
    }
}

template <typename T> audio::FakeSamples stereo_of(std::vector<T> v) {
    return v;
}

TEST(Recorder, EachSampleFormatIsConvertedAndMixedToMono) {
    struct Case {
        audio::SampleFormat format;
        audio::FakeSamples samples;
        std::vector<float> mono;
    } cases[] = {
        {audio::SampleFormat::I16,
         stereo_of<std::int16_t>({-32768, 0, 16384, 16384}),
         {-0.5f, 0.5f}},
        {audio::SampleFormat::I32,
         stereo_of<std::int32_t>({std::numeric_limits<std::int32_t>::min(), 0, 1 << 30, 1 << 30}),
         {-0.5f, 0.5f}},
        {audio::SampleFormat::U16,
         stereo_of<std::uint16_t>({0, 32768, 49152, 49152}),
         {-0.5f, 0.5f}},
        {audio::SampleFormat::F32, stereo_of<float>({1.5f, 0.5f, -0.25f, -0.75f}), {1.0f, -0.5f}},
    };
    for (auto& c : cases) {
        audio::FakeInputPlan plan;
        plan.config = {16000, 2, c.format};
        plan.samples = c.samples;
        plan.frames_per_buffer = 1;
        auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
        auto recorder = AudioRecorder::create(host, fast());
        recorder->start_recorder(nullptr, std::nullopt);
        ASSERT_TRUE(host->wait_input_finished(LIMIT));
        auto captured = stop_and_collect(*recorder);
        ASSERT_TRUE(captured) << audio::sample_format_name(c.format);
        EXPECT_EQ(captured->samples, c.mono) << audio::sample_format_name(c.format);
        EXPECT_EQ(captured->sample_rate, 16000u);
        auto built = host->observed().input_streams_built;
        ASSERT_EQ(built.size(), 1u);
        EXPECT_EQ(built[0], plan.config);
    }
}

TEST(Recorder, FinalChunkNeeds256PendingSamples) {
    struct Case {
        std::size_t samples;
        std::size_t final_chunk; // 0: none
    } cases[] = {{255, 0}, {256, 85}, {3199, 1066}};
    for (auto c : cases) {
        audio::FakeInputPlan plan;
        plan.config = {48000, 1, audio::SampleFormat::F32};
        plan.samples = std::vector<float>(c.samples, 0.25f);
        plan.frames_per_buffer = 64;
        auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
        auto recorder = AudioRecorder::create(host, fast());
        PcmInbox inbox;
        recorder->start_recorder(nullptr, inbox.sender());
        ASSERT_TRUE(host->wait_input_finished(LIMIT));
        auto captured = stop_and_collect(*recorder);
        ASSERT_TRUE(captured);
        EXPECT_EQ(captured->samples.size(), c.samples);
        ASSERT_TRUE(inbox.wait_closed());
        std::lock_guard lock(inbox.mutex);
        if (c.final_chunk == 0) {
            EXPECT_TRUE(inbox.chunks.empty()) << c.samples;
        } else {
            ASSERT_EQ(inbox.chunks.size(), 1u) << c.samples;
            EXPECT_EQ(inbox.chunks[0].size(), 2 * c.final_chunk);
            auto first = static_cast<std::int16_t>(inbox.chunks[0][0] | inbox.chunks[0][1] << 8);
            EXPECT_EQ(first, 8192); // 0.25 x 32767 rounded
        }
    }
}

TEST(Recorder, CancelEndsWithoutReplyOrFinalChunk) {
    audio::FakeInputPlan plan;
    plan.config = {48000, 1, audio::SampleFormat::F32};
    plan.samples = std::vector<float>(1000, 0.5f);
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    PcmInbox inbox;
    recorder->start_recorder(nullptr, inbox.sender());
    ASSERT_TRUE(host->wait_input_finished(LIMIT));

    recorder->send_recorder_command(RecorderCancel{});
    recorder->stop_recorder();

    EXPECT_FALSE(recorder->is_recording());
    ASSERT_TRUE(inbox.wait_closed());
    std::lock_guard lock(inbox.mutex);
    EXPECT_TRUE(inbox.chunks.empty());
}

TEST(Recorder, CommandsWithoutARecorderThreadAreDropped) {
    auto host = std::make_shared<audio::FakeHost>();
    auto recorder = AudioRecorder::create(host, fast());
    auto [tx, rx] = platform::make_unbounded_channel<CapturedAudio>();
    recorder->send_recorder_command(RecorderStop{std::move(tx)});
    // The dropped Stop took its reply sender along: the wait ends at once.
    EXPECT_TRUE(rx.receive_for(LIMIT).disconnected());
    recorder->stop_recorder(); // nothing to join
    EXPECT_FALSE(recorder->is_recording());
}

struct Failure {
    const char* name;
    std::function<void(audio::FakeInputPlan&)> set_up;
    std::string log_line;
};

TEST(Recorder, AMicrophoneThatCannotOpenEndsTheRecordingWithItsLogLine) {
    const Failure failures[] = {
        {"no device", [](auto& p) { p.present = false; }, "No input device available"},
        {"no config", [](auto& p) { p.config_error = "device is gone"; },
         "Failed to get input config: device is gone"},
        {"format", [](auto& p) { p.config.format = audio::SampleFormat::Other; },
         "Unsupported sample format"},
        {"build", [](auto& p) { p.build_error = "device busy"; },
         "Failed to build stream: device busy"},
        {"start", [](auto& p) { p.start_error = "cannot start"; },
         "Failed to play stream: cannot start"},
    };
    for (const auto& failure : failures) {
        audio::FakeInputPlan plan;
        plan.samples = std::vector<float>(4000, 0.5f);
        failure.set_up(plan);
        auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
        host->hold_devices();
        auto recorder = AudioRecorder::create(host, fast());
        LogCapture logs;
        PcmInbox inbox;
        LevelLog levels;

        recorder->start_recorder(levels.callback(), inbox.sender());
        EXPECT_TRUE(recorder->is_recording()) << failure.name;
        host->release_devices();
        recorder->stop_recorder(); // the thread gives up by itself

        EXPECT_FALSE(recorder->is_recording()) << failure.name;
        EXPECT_TRUE(inbox.wait_closed()) << failure.name;
        EXPECT_TRUE(levels.all().empty()) << failure.name;
        EXPECT_EQ(host->observed().open_streams, 0) << failure.name;
        auto lines = logs.records();
        ASSERT_EQ(lines.size(), 1u) << failure.name;
        EXPECT_EQ(lines[0].level, log::Level::Error);
        EXPECT_EQ(lines[0].target, "quorvel_lib::recorder");
        EXPECT_EQ(lines[0].message, failure.log_line);
    }
}

TEST(Recorder, AStreamErrorIsLoggedAndTheRecordingGoesOn) {
    audio::FakeInputPlan plan;
    plan.samples = std::vector<float>(960, 0.5f);
    plan.error_after_buffer = 0;
    plan.error_text = "overrun";
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    LogCapture logs;
    recorder->start_recorder(nullptr, std::nullopt);
    ASSERT_TRUE(host->wait_input_finished(LIMIT));
    auto captured = stop_and_collect(*recorder);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples.size(), 960u);
    EXPECT_EQ(logs.messages("quorvel_lib::recorder"),
              std::vector<std::string>{"Audio stream error: overrun"});
}

// A recorder thread held up (here in its level event) while the microphone goes on: the
// buffers the full capture ring has no room for are lost, the rest arrive in order, and
// the loss is one warning at the end.
TEST(Recorder, BuffersARecorderThatFellBehindHadNoRoomForAreDroppedAndLoggedOnce) {
    constexpr std::size_t FRAMES = 480;
    constexpr std::size_t BUFFERS = 1000; // 10 s at 48 kHz, far more than the ring holds
    audio::FakeInputPlan plan;
    plan.config = {48000, 1, audio::SampleFormat::F32};
    plan.samples = ramp(BUFFERS * FRAMES);
    plan.frames_per_buffer = FRAMES;
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    LogCapture logs;
    std::mutex gate_mutex;
    std::condition_variable gate_changed;
    bool open = false;
    LevelCallback held_up = [&](float) {
        std::unique_lock lock(gate_mutex);
        gate_changed.wait(lock, [&] { return open; });
    };

    recorder->start_recorder(held_up, std::nullopt);
    ASSERT_TRUE(host->wait_input_finished(LIMIT));
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_changed.notify_all();
    auto captured = stop_and_collect(*recorder);

    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->samples.size() % FRAMES, 0u);
    const std::size_t kept = captured->samples.size() / FRAMES;
    ASSERT_LT(kept, BUFFERS);
    // The buffers kept are the first ones in order: the ring drops what comes while full.
    const auto all = ramp(BUFFERS * FRAMES);
    EXPECT_TRUE(
        std::equal(captured->samples.begin(), captured->samples.begin() + 2 * FRAMES, all.begin()));
    EXPECT_EQ(logs.messages("quorvel_lib::recorder"),
              std::vector<std::string>{fmt::format(
                  "Dropped {} captured audio buffers: the recorder fell behind", BUFFERS - kept)});
}

TEST(Recorder, AStartWhileRecordingOnlyDropsItsPcmSender) {
    audio::FakeInputPlan plan;
    plan.samples = std::vector<float>(480, 0.5f);
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    PcmInbox first;
    PcmInbox second;
    recorder->start_recorder(nullptr, first.sender());
    recorder->start_recorder(nullptr, second.sender());
    EXPECT_TRUE(second.wait_closed());
    {
        std::lock_guard lock(first.mutex);
        EXPECT_FALSE(first.closed);
    }
    ASSERT_TRUE(host->wait_input_finished(LIMIT));
    auto captured = stop_and_collect(*recorder);
    ASSERT_TRUE(captured);
    EXPECT_EQ(captured->samples.size(), 480u);
    EXPECT_EQ(host->observed().input_streams_built.size(), 1u);
}

TEST(Recorder, ANewRecordingAfterStopUsesAFreshThread) {
    audio::FakeInputPlan plan;
    plan.samples = std::vector<float>(700, 0.5f);
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    auto recorder = AudioRecorder::create(host, fast());
    for (std::size_t round = 0; round < 3; ++round) {
        recorder->start_recorder(nullptr, std::nullopt);
        ASSERT_TRUE(host->wait_input_finished(LIMIT, round + 1));
        auto captured = stop_and_collect(*recorder);
        ASSERT_TRUE(captured) << round;
        // Each recording starts empty: nothing of the previous one is handed back.
        EXPECT_EQ(captured->samples.size(), 700u) << round;
        ASSERT_TRUE(host->wait_streams_closed(LIMIT));
    }
}

TEST(Recorder, DestroyingTheRecorderEndsARunningRecording) {
    audio::FakeInputPlan plan;
    plan.samples = std::vector<float>(480, 0.5f);
    plan.loop = true;
    plan.speed = 1.0;
    auto host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
    PcmInbox inbox;
    {
        auto recorder = AudioRecorder::create(host, fast());
        recorder->start_recorder(nullptr, inbox.sender());
    }
    EXPECT_TRUE(inbox.wait_closed());
    EXPECT_EQ(host->observed().open_streams, 0);
}

} // namespace
} // namespace quorvel
