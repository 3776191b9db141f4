// The capture that begins before its session: the flow on the real recorder and a fake
// microphone, whose audio must reach the session whole and in order however late the
// session starts, and however early the key is let go.
#include "platform/audio/audio_fake.h"
#include "src/dictation/recorder.h"
#include "src/transcribe/pcm_chunk.h"
#include "tests/unit/src/dictation/fake_world.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

namespace audio = platform::audio;

constexpr std::uint32_t RATE = 16000; // the session's rate: PCM is the microphone's samples
constexpr std::int16_t RAMP_TOP = 30000;

// Sample i of the microphone: a ramp that never repeats within a test, exact in 16 bits.
float ramp(std::size_t i) {
    return static_cast<float>(static_cast<std::int16_t>(i % RAMP_TOP)) / 32767.0f;
}

class CaptureFirstTest : public ::testing::Test {
protected:
    void SetUp() override {
        audio::FakeInputPlan plan;
        plan.config = {RATE, 1, audio::SampleFormat::F32};
        std::vector<float> samples(RAMP_TOP);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = ramp(i);
        }
        plan.samples = std::move(samples);
        plan.frames_per_buffer = 160;
        plan.speed = 1.0; // real time: the key is let go while the microphone still speaks
        host = std::make_shared<audio::FakeHost>(plan, audio::FakeOutputPlan{});
        RecorderTiming timing;
        timing.command_poll = 1ms;
        recorder = AudioRecorder::create(host, timing);
    }

    // The fake world's ports with the real recorder; the session's audio is kept for the
    // test to read.
    DictationPorts ports() {
        DictationPorts p = world.ports();
        p.recorder = recorder;
        p.capture_for_streaming_task =
            [this](const std::function<void(PcmSender)>& start_recorder) -> StreamingTaskStart {
            auto [tx, rx] = make_pcm_channel();
            start_recorder(PcmSender(std::move(tx)));
            auto waiting = std::make_shared<PcmReceiver>(std::move(rx));
            return [this, waiting](StreamingRequest request) {
                {
                    std::lock_guard lock(m_mutex);
                    m_session_audio = std::move(*waiting);
                    m_request = std::move(request);
                }
                world.record_event("start session");
            };
        };
        return p;
    }

    // Every sample the session receives, until the audio ends.
    std::vector<std::int16_t> session_samples() {
        PcmReceiver rx;
        {
            std::lock_guard lock(m_mutex);
            rx = std::move(m_session_audio);
        }
        std::vector<std::int16_t> samples;
        while (auto chunk = rx.receive_blocking()) {
            for (std::size_t i = 0; i + 1 < chunk->size(); i += 2) {
                samples.push_back(static_cast<std::int16_t>((*chunk)[i] | ((*chunk)[i + 1] << 8)));
            }
        }
        return samples;
    }

    std::shared_ptr<audio::FakeHost> host;
    std::shared_ptr<AudioRecorder> recorder;
    FakeWorld world;
    // The session's request, once it has started.
    StreamingRequest request() {
        std::lock_guard lock(m_mutex);
        return m_request;
    }

private:
    std::mutex m_mutex;
    PcmReceiver m_session_audio; // guarded by m_mutex
    StreamingRequest m_request;  // guarded by m_mutex
};

TEST_F(CaptureFirstTest, ReleaseBeforeTheSessionIsReadyKeepsAllItsAudioInOrder) {
    std::mutex token_mutex;
    std::condition_variable token_cv;
    bool token_ready = false;
    // The keyring answers only after the key is up again.
    world.token_read = [&] {
        std::unique_lock lock(token_mutex);
        token_cv.wait(lock, [&] { return token_ready; });
    };
    auto flow = DictationFlow::create(ports(), FakeWorld::fast_options());
    flow->on_ptt_press();
    ASSERT_TRUE(world.wait_event("read token"));
    std::this_thread::sleep_for(300ms); // the user speaks while no session exists yet
    flow->on_ptt_release();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(recorder->is_recording()) << "the release must wait for the session";
    {
        std::lock_guard lock(token_mutex);
        token_ready = true;
    }
    token_cv.notify_all();
    ASSERT_TRUE(world.wait_log("Calling official API with model=official-asr..."));

    const std::vector<std::int16_t> received = session_samples();
    // About 0.4 s was spoken; all of it from the first sample on, in order, nothing twice.
    ASSERT_GE(received.size(), static_cast<std::size_t>(RATE * 0.35));
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], static_cast<std::int16_t>(i % RAMP_TOP)) << "at sample " << i;
    }
    ASSERT_TRUE(world.wait_event("start session"));
    request().on_done(std::string("kept"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_EQ(world.rows().size(), 1u);
    EXPECT_TRUE(host->wait_streams_closed(5s));
}

TEST_F(CaptureFirstTest, RefusedStartClosesTheMicrophoneAndSendsNothing) {
    world.token_store_fails = "the keyring is locked";
    auto flow = DictationFlow::create(ports(), FakeWorld::fast_options());
    ASSERT_TRUE(world.press_handled([&] { flow->on_ptt_press(); }));
    EXPECT_FALSE(recorder->is_recording());
    EXPECT_TRUE(host->wait_streams_closed(5s)) << "the microphone stays open";
    EXPECT_GE(host->observed().input_streams_built.size(), 1u);
    EXPECT_FALSE(world.has_event("start session"));
    flow->on_ptt_release();
    ASSERT_TRUE(world.wait_log("PTT release: recording never started, discarding"));
    world.join_all();
}

} // namespace
} // namespace quorvel::test
