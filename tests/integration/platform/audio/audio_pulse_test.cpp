// The recorder and the cue player on the real PortAudio backend, against a PulseAudio
// server of the test's own whose null sink stands in for the microphone and the speaker.
#include "src/dictation/recorder.h"
#include "src/dictation/sound.h"
#include "src/dictation/wav_writer.h"
#include "tests/support/pulse/pulse_server.h"
#include "tests/support/pulse/tsan_suppressions.h"

#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::read_raw_s16;
using test::window_rms;
constexpr auto LIMIT = 60s;

struct Levels {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> values;

    LevelCallback callback() {
        return [this](float level) {
            std::lock_guard lock(mutex);
            values.push_back(level);
            changed.notify_all();
        };
    }
    // Waits for a level event after the first `after` ones that satisfies `test`.
    template <typename Test> bool wait_for(std::size_t after, Test test) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, LIMIT, [&] {
            for (std::size_t i = after; i < values.size(); ++i) {
                if (test(values[i])) {
                    return true;
                }
            }
            return false;
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

struct PcmInbox {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::size_t chunks = 0;
    bool closed = false;
    PcmSender sender() {
        return PcmSender(
            [this](PcmChunk chunk) {
                std::lock_guard lock(mutex);
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                ++chunks;
                return true;
            },
            [this] {
                std::lock_guard lock(mutex);
                closed = true;
            });
    }
};

std::filesystem::path write_tone(const std::filesystem::path& dir, double seconds, float hz,
                                 float amplitude) {
    const std::uint32_t rate = 16000;
    std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = amplitude *
                     std::sin(2.0f * std::numbers::pi_v<float> * hz * static_cast<float>(i) / rate);
    }
    auto wav = encode_wav_16bit(samples, rate);
    EXPECT_TRUE(wav);
    auto path = dir / "tone.wav";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wav->data()),
               static_cast<std::streamsize>(wav->size()));
    return path;
}

class AudioOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = test::PulseServer::start();
        ASSERT_TRUE(server) << server.error().text();
        m_pulse = std::move(*server);
    }
    std::unique_ptr<test::PulseServer> m_pulse;
};

TEST_F(AudioOnPulse, RecordingCapturesWhatIsPlayedIntoTheMicrophone) {
    auto tone = write_tone(m_pulse->dir(), 1.0, 440.0f, 0.5f);
    auto recorder = AudioRecorder::create(platform::audio::system_host());
    Levels levels;
    PcmInbox inbox;

    recorder->start_recorder(levels.callback(), inbox.sender());
    // Capture runs once levels arrive; the feeder's silence gives level 0.
    ASSERT_TRUE(levels.wait_for(7, [](float) { return true; })) << m_pulse->log();
    ASSERT_TRUE(recorder->is_recording());
    const std::size_t before_tone = levels.count();
    {
        std::lock_guard lock(levels.mutex);
        for (std::size_t i = 0; i < before_tone; ++i) {
            EXPECT_LT(levels.values[i], 0.01f) << i;
        }
    }
    ASSERT_TRUE(m_pulse->play(tone)) << m_pulse->log();
    // The tone reaches the level meter, then silence again once it is over.
    ASSERT_TRUE(levels.wait_for(before_tone, [](float l) { return l > 0.2f; }));
    const std::size_t loud_seen = levels.count();
    ASSERT_TRUE(levels.wait_for(loud_seen, [](float l) { return l < 0.01f; }));

    auto [tx, rx] = platform::make_unbounded_channel<CapturedAudio>();
    recorder->send_recorder_command(RecorderStop{std::move(tx)});
    auto reply = rx.receive_for(5s);
    recorder->stop_recorder();
    ASSERT_TRUE(reply.value);
    EXPECT_FALSE(recorder->is_recording());

    const auto& captured = *reply.value;
    ASSERT_GT(captured.sample_rate, 0u);
    const std::size_t window = captured.sample_rate / 10;
    auto rms = window_rms(captured.samples, window);
    ASSERT_GE(rms.size(), 10u);
    // A 0.5 amplitude sine has an RMS of 0.35: several 100 ms windows near it, and the
    // silence before the tone near zero.
    auto loud = std::count_if(rms.begin(), rms.end(), [](double r) { return r > 0.25; });
    EXPECT_GE(loud, 5);
    EXPECT_LT(window_rms(captured.samples, before_tone * 512).front(), 0.01);
    EXPECT_LE(*std::max_element(rms.begin(), rms.end()), 0.5);

    // The session got the same audio at 16 kHz, and its channel is closed.
    std::lock_guard lock(inbox.mutex);
    EXPECT_TRUE(inbox.closed);
    const double expected = captured.samples.size() * 16000.0 / captured.sample_rate;
    const double got = inbox.bytes.size() / 2.0;
    // Each chunk rounds on its own, and a last remainder under 256 samples is dropped.
    const double ratio = captured.sample_rate / 16000.0;
    EXPECT_NEAR(got, expected, 0.5 * static_cast<double>(inbox.chunks) + 256.0 / ratio + 1.0);
    EXPECT_LE(got, expected + 0.5 * static_cast<double>(inbox.chunks));
    auto pcm = std::vector<float>(inbox.bytes.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        auto v = static_cast<std::int16_t>(inbox.bytes[2 * i] | inbox.bytes[2 * i + 1] << 8);
        pcm[i] = static_cast<float>(v) / 32768.0f;
    }
    auto pcm_rms = window_rms(pcm, 1600);
    EXPECT_GE(std::count_if(pcm_rms.begin(), pcm_rms.end(), [](double r) { return r > 0.25; }), 5);
}

// The host reads the device list once and again by itself when a sound server's socket
// comes: a server that was not there when the program started is found without a restart
// (the socket the program looks for is a link made only once the host has looked).
TEST_F(AudioOnPulse, SoundServerThatComesLaterIsFoundWithoutARestart) {
    const std::string server = std::getenv("PULSE_SERVER");
    const auto looked_for = m_pulse->dir() / "later" / "native";
    std::filesystem::create_directories(looked_for.parent_path());
    setenv("PULSE_SERVER", ("unix:" + looked_for.string()).c_str(), 1);
    auto host = platform::audio::system_host();
    EXPECT_EQ(host->default_input_device(), nullptr) << "no server yet";

    std::filesystem::create_symlink(server.substr(5), looked_for);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_ptr<platform::audio::Device> found;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        found = host->default_input_device();
    }
    setenv("PULSE_SERVER", server.c_str(), 1);
    ASSERT_NE(found, nullptr) << m_pulse->log();
    EXPECT_TRUE(found->default_input_config().has_value());

    // Knowing the microphone opens nothing: no capture stream at the server while idle.
    auto env = m_pulse->environment();
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = (m_pulse->dir() / "home").string();
    auto pactl = test::ChildProcess::spawn({"pactl", "list", "short", "source-outputs"}, env,
                                           m_pulse->dir(), "pactl");
    ASSERT_TRUE(pactl) << pactl.error().text();
    ASSERT_TRUE(pactl->wait(20s));
    EXPECT_EQ(pactl->stdout_text(), "");
}

TEST_F(AudioOnPulse, CueSoundsOnTheDefaultOutput) {
    const auto raw = m_pulse->dir() / "monitor.raw";
    auto recording = m_pulse->record(raw);
    ASSERT_TRUE(recording) << recording.error().text();
    // Wait until the monitor's stream delivers, so the whole cue falls inside it.
    auto deadline = std::chrono::steady_clock::now() + LIMIT;
    while (!(std::filesystem::exists(raw) && std::filesystem::file_size(raw) >= 3200)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << m_pulse->log();
        std::this_thread::sleep_for(10ms);
    }

    std::mutex mutex;
    std::vector<std::string> warnings;
    {
        log::ScopedObserver observer(
            [&](log::Level level, std::string_view, std::string_view text) {
                std::lock_guard lock(mutex);
                if (level <= log::Level::Warn) {
                    warnings.emplace_back(text);
                }
            });
        CueOptions options{platform::audio::system_host()};
        // Opening PortAudio takes seconds under the sanitizers; the 2 s limit is not what
        // this test is about.
        options.reply_wait = std::chrono::seconds(60);
        play_cue(options, START_CUE_FIRST_HZ, START_CUE_SECOND_HZ);
    }
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    // Let the monitor pass on what was played before stopping the recorder of the test.
    const auto size_after_cue = std::filesystem::file_size(raw);
    while (std::filesystem::file_size(raw) < size_after_cue + 16000) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(10ms);
    }
    recording->stop();

    auto samples = read_raw_s16(raw);
    std::vector<float> heard(samples.size());
    std::transform(samples.begin(), samples.end(), heard.begin(),
                   [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    // 20 ms windows: the cue's 0.1 amplitude tones give an RMS of about 0.07.
    auto rms = window_rms(heard, 320);
    auto tone_windows = std::count_if(rms.begin(), rms.end(), [](double r) { return r > 0.04; });
    EXPECT_GE(tone_windows, 3) << "peak " << *std::max_element(rms.begin(), rms.end());
    EXPECT_LE(*std::max_element(rms.begin(), rms.end()), 0.1);
}

} // namespace
} // namespace quorvel
