// The cue buffer sample by sample, the output callbacks, and play_cue against the fake
// speaker with each way a cue can fail.
#include "src/dictation/sound.h"

#include "platform/audio/audio_fake.h"
#include "platform/log/log.h"
#include "tests/support/common/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

namespace quorvel {
namespace {

namespace audio = platform::audio;
using test::LogCapture;
using namespace std::chrono_literals;

TEST(CueBuffer, LengthsAreTruncatedSingleFloatMilliseconds) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t tone, gap, fade, total;
    } cases[] = {
        {48000, 2880, 960, 720, 6720},
        {44100, 2646, 882, 661, 6174},
        {16000, 960, 320, 240, 2240},
        {22050, 1323, 441, 330, 3087},
    };
    for (auto c : cases) {
        auto n = cue_lengths(c.rate);
        EXPECT_EQ(n.tone, c.tone) << c.rate;
        EXPECT_EQ(n.gap, c.gap) << c.rate;
        EXPECT_EQ(n.fade, c.fade) << c.rate;
        EXPECT_EQ(n.total(), c.total) << c.rate;
        EXPECT_EQ(render_cue_buffer(c.rate, 523.0f, 659.0f).size(), c.total) << c.rate;
    }
}

TEST(CueBuffer, TonesFadeInAndOutAroundASilentGap) {
    const auto cue = render_cue_buffer(48000, 523.0f, 659.0f);
    ASSERT_EQ(cue.size(), 6720u);
    const std::uint32_t T = 2880, G = 960, F = 720;

    auto tone = [](std::uint32_t k, float hz) {
        return std::sin(((static_cast<float>(k) / 48000.0f) * hz) * 6.2831855f) * 0.1f;
    };
    EXPECT_EQ(cue[0], 0.0f);
    EXPECT_EQ(cue[T + G], 0.0f);
    // Fade in: k / F.
    EXPECT_FLOAT_EQ(cue[360], tone(360, 523.0f) * (360.0f / 720.0f));
    // Full amplitude between the fades.
    EXPECT_FLOAT_EQ(cue[1000], tone(1000, 523.0f));
    EXPECT_FLOAT_EQ(cue[T - F], tone(T - F, 523.0f)); // k == T - F is not faded
    // Fade out: (T - k) / F; the last sample is s / F.
    EXPECT_FLOAT_EQ(cue[T - 1], tone(T - 1, 523.0f) / 720.0f);
    EXPECT_FLOAT_EQ(cue[T + G + 1000], tone(1000, 659.0f));
    EXPECT_FLOAT_EQ(cue[2 * T + G - 1], tone(T - 1, 659.0f) / 720.0f);
    for (std::uint32_t k = T; k < T + G; ++k) {
        ASSERT_EQ(cue[k], 0.0f) << k;
    }
    float peak = 0.0f;
    for (float s : cue) {
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_LE(peak, 0.1f);
    EXPECT_GT(peak, 0.099f);
}

TEST(CueOutput, EveryChannelOfAFrameGetsTheSameSampleThenSilence) {
    const std::vector<float> cue{0.1f, -0.05f, 0.025f};
    std::atomic<std::uint32_t> position{0};
    std::vector<float> out(8, 9.0f);
    fill_cue_output(std::span<float>(out), 2, cue, position);
    EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, -0.05f, -0.05f, 0.025f, 0.025f, 0.0f, 0.0f}));
    EXPECT_EQ(position.load(), 4u);

    // A shorter last piece counts as a frame.
    std::atomic<std::uint32_t> odd{0};
    std::vector<float> three(3, 9.0f);
    fill_cue_output(std::span<float>(three), 2, cue, odd);
    EXPECT_EQ(three, (std::vector<float>{0.1f, 0.1f, -0.05f}));
    EXPECT_EQ(odd.load(), 2u);

    // 16-bit: x 32767, truncated toward zero.
    std::atomic<std::uint32_t> p16{0};
    std::vector<std::int16_t> out16(4, 7);
    fill_cue_output(std::span<std::int16_t>(out16), 1, cue, p16);
    EXPECT_EQ(out16, (std::vector<std::int16_t>{3276, -1638, 819, 0}));

    const auto full = render_cue_buffer(44100, 523.0f, 659.0f);
    std::atomic<std::uint32_t> pos{0};
    std::vector<std::int16_t> all(full.size());
    fill_cue_output(std::span<std::int16_t>(all), 1, full, pos);
    auto biggest = std::max_element(all.begin(), all.end(),
                                    [](auto a, auto b) { return std::abs(a) < std::abs(b); });
    EXPECT_LE(std::abs(*biggest), 3276);
}

CueOptions fast_options(std::shared_ptr<audio::Host> host) {
    return CueOptions{std::move(host), 20ms, 2000ms};
}

TEST(PlayCue, PlaysTheWholeCueOnEveryChannelAndKeepsTheStreamOpen) {
    audio::FakeOutputPlan plan;
    plan.config = {48000, 2, audio::SampleFormat::F32};
    plan.frames_before_stop = 6720;
    auto host = std::make_shared<audio::FakeHost>(audio::FakeInputPlan{}, plan);
    LogCapture logs;
    auto options = fast_options(host);
    options.play_time = 150ms;

    play_cue(options, 523.0f, 659.0f);

    ASSERT_TRUE(host->wait_streams_closed(5s));
    EXPECT_TRUE(logs.records().empty());
    auto seen = host->observed();
    ASSERT_EQ(seen.output_streams_built.size(), 1u);
    EXPECT_EQ(seen.output_streams_built[0], plan.config);
    ASSERT_EQ(seen.output_stream_lifetimes.size(), 1u);
    EXPECT_GE(seen.output_stream_lifetimes[0], 150ms);
    const auto cue = render_cue_buffer(48000, 523.0f, 659.0f);
    ASSERT_GE(seen.output_f32.size(), 2 * cue.size());
    for (std::size_t i = 0; i < cue.size(); ++i) {
        ASSERT_EQ(seen.output_f32[2 * i], cue[i]) << i;
        ASSERT_EQ(seen.output_f32[2 * i + 1], cue[i]) << i;
    }
    for (std::size_t i = 2 * cue.size(); i < seen.output_f32.size(); ++i) {
        ASSERT_EQ(seen.output_f32[i], 0.0f) << i;
    }
}

TEST(PlayCue, StreamFormatIsI16OnlyForA16BitDevice) {
    struct Case {
        audio::SampleFormat device;
        audio::SampleFormat stream;
    } cases[] = {
        {audio::SampleFormat::I16, audio::SampleFormat::I16},
        {audio::SampleFormat::F32, audio::SampleFormat::F32},
        {audio::SampleFormat::I32, audio::SampleFormat::F32},
        {audio::SampleFormat::U16, audio::SampleFormat::F32},
        {audio::SampleFormat::Other, audio::SampleFormat::F32},
    };
    for (auto c : cases) {
        audio::FakeOutputPlan plan;
        plan.config = {44100, 1, c.device};
        plan.frames_before_stop = 6174;
        auto host = std::make_shared<audio::FakeHost>(audio::FakeInputPlan{}, plan);
        play_cue(fast_options(host), 659.0f, 523.0f);
        ASSERT_TRUE(host->wait_streams_closed(5s));
        auto seen = host->observed();
        ASSERT_EQ(seen.output_streams_built.size(), 1u);
        EXPECT_EQ(seen.output_streams_built[0].format, c.stream)
            << audio::sample_format_name(c.device);
        EXPECT_EQ(seen.output_streams_built[0].sample_rate, 44100u);
        if (c.stream == audio::SampleFormat::I16) {
            const auto cue = render_cue_buffer(44100, 659.0f, 523.0f);
            ASSERT_GE(seen.output_i16.size(), cue.size());
            EXPECT_EQ(seen.output_i16[1000], static_cast<std::int16_t>(cue[1000] * 32767.0f));
        }
    }
}

TEST(PlayCue, EachFailureEndsInOneWarning) {
    struct Case {
        const char* name;
        std::function<void(audio::FakeOutputPlan&)> set_up;
        std::string text;
    } cases[] = {
        {"no device", [](auto& p) { p.present = false; }, "No audio output device"},
        {"config", [](auto& p) { p.config_error = "not an output"; }, "not an output"},
        {"build", [](auto& p) { p.build_error = "busy"; }, "busy"},
        {"start", [](auto& p) { p.start_error = "cannot start"; }, "cannot start"},
    };
    for (auto& c : cases) {
        audio::FakeOutputPlan plan;
        c.set_up(plan);
        auto host = std::make_shared<audio::FakeHost>(audio::FakeInputPlan{}, plan);
        LogCapture logs;
        auto options = fast_options(host);
        options.reply_wait = 60s; // so only the cue thread's own answer can end the wait
        play_cue(options, 523.0f, 659.0f);
        auto lines = logs.records();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].level, log::Level::Warn);
        EXPECT_EQ(lines[0].target, "quorvel_lib::sound");
        EXPECT_EQ(lines[0].message, "Sound failed: " + c.text);
        ASSERT_TRUE(host->wait_streams_closed(5s)) << c.name;
    }
}

TEST(PlayCue, ASlowDeviceTimesOutWhileTheCuePlaysOn) {
    audio::FakeOutputPlan plan;
    auto host = std::make_shared<audio::FakeHost>(audio::FakeInputPlan{}, plan);
    host->hold_devices(); // the device does not open before the wait is over
    LogCapture logs;
    CueOptions options{host, 10ms, 30ms};

    play_cue(options, 523.0f, 659.0f);
    EXPECT_EQ(logs.records().size(), 1u);
    host->release_devices();

    // The late cue thread still plays its cue, then closes the stream quietly.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (host->observed().output_stream_lifetimes.empty() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    auto lines = logs.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message, "Sound failed: Sound playback timed out");
    EXPECT_EQ(host->observed().output_streams_built.size(), 1u);
    EXPECT_EQ(host->observed().output_stream_lifetimes.size(), 1u);
}

TEST(PlayCue, StreamErrorsAreLoggedAndTheCueGoesOn) {
    audio::FakeOutputPlan plan;
    plan.error_after_buffer = 0;
    plan.error_text = "underrun";
    plan.frames_before_stop = 1;
    auto host = std::make_shared<audio::FakeHost>(audio::FakeInputPlan{}, plan);
    LogCapture logs;
    play_cue(fast_options(host), 523.0f, 659.0f);
    ASSERT_TRUE(host->wait_streams_closed(5s));
    auto lines = logs.records();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_EQ(lines[0].message, "Audio output error: underrun");
}

} // namespace
} // namespace quorvel
