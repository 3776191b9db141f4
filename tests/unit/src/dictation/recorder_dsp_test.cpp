#include "src/dictation/recorder_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace quorvel {
namespace {

std::vector<std::int16_t> as_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return out;
}

TEST(SampleConversion, EachFormatMapsToTheUnitRangeWithoutClamping) {
    EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{0}), 0.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
    EXPECT_EQ(sample_to_float(std::int16_t{32767}), 32767.0f / 32768.0f);

    EXPECT_EQ(sample_to_float(std::numeric_limits<std::int32_t>::min()), -1.0f);
    EXPECT_EQ(sample_to_float(std::int32_t{1 << 30}), 0.5f);
    // Converted to float first: 2^31 - 1 rounds to 2^31, so the maximum gives exactly 1.
    EXPECT_EQ(sample_to_float(std::numeric_limits<std::int32_t>::max()), 1.0f);

    EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);

    EXPECT_EQ(sample_to_float(1.5f), 1.5f);
    EXPECT_EQ(sample_to_float(-2.0f), -2.0f);
}

TEST(MonoMix, OneChannelIsCopiedAndMoreAreAveragedPerWholeFrame) {
    std::vector<float> one{0.25f, -0.5f, 1.5f};
    EXPECT_EQ(mix_to_mono(std::span<const float>(one), 1), one);

    // Three channels, ten samples: three frames; the tenth sample is dropped.
    std::vector<float> three{0.3f, 0.6f, 0.9f, -1.0f, 0.0f, 1.0f, 3.0f, 3.0f, 3.0f, 7.0f};
    auto mixed = mix_to_mono(std::span<const float>(three), 3);
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0], ((0.0f + 0.3f) + 0.6f + 0.9f) / 3.0f);
    EXPECT_EQ(mixed[1], 0.0f);
    EXPECT_EQ(mixed[2], 3.0f);

    std::vector<std::int16_t> stereo{-32768, 16384, 32767, 32767};
    auto from_i16 = mix_to_mono(std::span<const std::int16_t>(stereo), 2);
    ASSERT_EQ(from_i16.size(), 2u);
    EXPECT_EQ(from_i16[0], (-1.0f + 0.5f) / 2.0f);
    EXPECT_EQ(from_i16[1], 32767.0f / 32768.0f);

    std::vector<std::uint16_t> u16{0, 32768, 65535};
    EXPECT_EQ(mix_to_mono(std::span<const std::uint16_t>(u16), 1),
              (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));

    EXPECT_TRUE(mix_to_mono(std::span<const float>(one), 0).empty());
    EXPECT_TRUE(mix_to_mono(std::span<const float>(one).first(1), 2).empty());
}

TEST(Level, IsTheClampedRootMeanSquareOfTheWindow) {
    struct Case {
        float value;
        float level;
    } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {-0.25f, 0.25f}, {1.0f, 1.0f}, {3.0f, 1.0f}};
    for (auto c : cases) {
        std::vector<float> window(LEVEL_WINDOW, c.value);
        EXPECT_FLOAT_EQ(level_of(window), c.level) << c.value;
    }
    std::vector<float> nan_window(LEVEL_WINDOW, 0.0f);
    nan_window[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(level_of(nan_window), 1.0f);
}

TEST(Resample, OutputCountFollowsTheRatioRoundingHalvesUp) {
    struct Case {
        std::uint32_t rate;
        std::size_t input;
        std::size_t output;
    } cases[] = {
        {48000, 3200, 1067}, {44100, 3200, 1161}, {16000, 3200, 3200},
        {32000, 3201, 1601}, {48000, 256, 85},    {8000, 300, 600},
    };
    for (auto c : cases) {
        std::vector<float> pending(c.input, 0.1f);
        auto bytes = resample_to_pcm16(pending, c.rate / 16000.0);
        EXPECT_EQ(bytes.size(), 2 * c.output) << c.rate << " " << c.input;
    }
    EXPECT_TRUE(resample_to_pcm16({}, 3.0).empty());
    // A device rate of 0 must not ask for endless output.
    std::vector<float> some(300, 0.1f);
    EXPECT_TRUE(resample_to_pcm16(some, 0.0).empty());
}

TEST(Resample, InterpolatesWithinTheChunkAndHoldsTheLastSample) {
    // 8000 Hz: each input is followed by the midpoint to the next; the last repeats.
    std::vector<float> input{0.0f, 0.5f, 1.0f};
    EXPECT_EQ(as_samples(resample_to_pcm16(input, 0.5)),
              (std::vector<std::int16_t>{0, 8192, 16384, 24575, 32767, 32767}));

    // 16000 Hz: sample for sample, rounded half away from zero.
    std::vector<float> same{0.5f, -0.5f, 0.25f, -1.0f, 1.0f, 0.0f};
    EXPECT_EQ(as_samples(resample_to_pcm16(same, 1.0)),
              (std::vector<std::int16_t>{16384, -16384, 8192, -32767, 32767, 0}));

    // 48000 Hz: every third sample.
    std::vector<float> ramp(9);
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    for (float& x : ramp) {
        x /= 10.0f;
    }
    EXPECT_EQ(as_samples(resample_to_pcm16(ramp, 3.0)),
              (std::vector<std::int16_t>{0, 9830, 19660}));
}

TEST(Resample, FullScaleAndBeyondSaturateSymmetrically) {
    std::vector<float> loud{1.0f, 2.0f, -1.0f, -3.0f};
    EXPECT_EQ(as_samples(resample_to_pcm16(loud, 1.0)),
              (std::vector<std::int16_t>{32767, 32767, -32767, -32767}));
    // Not a number gives 0 (an infinity becomes one through the interpolation).
    std::vector<float> broken{std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(as_samples(resample_to_pcm16(broken, 1.0)), (std::vector<std::int16_t>{0}));
    std::vector<float> infinite{std::numeric_limits<float>::infinity()};
    EXPECT_EQ(as_samples(resample_to_pcm16(infinite, 1.0)), (std::vector<std::int16_t>{0}));
    // Little-endian bytes.
    std::vector<float> one{-1.0f};
    EXPECT_EQ(resample_to_pcm16(one, 1.0), (std::vector<std::uint8_t>{0x01, 0x80}));
}

TEST(CaptureAccumulator, LevelFollowsEveryBufferThatReachesAMultipleOf512) {
    CaptureAccumulator acc(48000, true);
    std::vector<float> buffer(480, 0.5f);
    EXPECT_FALSE(acc.add_buffer(buffer));
    auto second = acc.add_buffer(buffer); // 960 mod 512 = 448 < 480
    ASSERT_TRUE(second);
    EXPECT_FLOAT_EQ(*second, 0.5f);
    EXPECT_TRUE(acc.add_buffer(buffer)); // 1440 mod 512 = 416
    EXPECT_FALSE(acc.add_buffer({}));

    CaptureAccumulator big(48000, true);
    std::vector<float> large(1200, 1.0f); // crosses 512 and 1024: one level
    EXPECT_EQ(big.add_buffer(large), std::optional<float>(1.0f));

    CaptureAccumulator exact(48000, false);
    std::vector<float> window(512, 0.0f);
    EXPECT_TRUE(exact.add_buffer(window)); // 512 mod 512 = 0 < 512

    // The level looks at the last 512 samples of the whole recording only.
    CaptureAccumulator last(48000, false);
    std::vector<float> quiet(1000, 0.0f);
    std::vector<float> loud(24, 1.0f);
    EXPECT_EQ(last.add_buffer(quiet), std::optional<float>(0.0f)); // 1000 passed 512
    auto level = last.add_buffer(loud);
    ASSERT_TRUE(level);
    EXPECT_FLOAT_EQ(*level, std::sqrt(24.0f / 512.0f));
}

TEST(CaptureAccumulator, ChunksNeed256PendingSamplesAndASender) {
    CaptureAccumulator acc(48000, true);
    std::vector<float> samples(255, 0.25f);
    acc.add_buffer(samples);
    EXPECT_FALSE(acc.take_chunk());
    EXPECT_EQ(acc.pending_samples(), 255u);
    std::vector<float> one(1, 0.25f);
    acc.add_buffer(one);
    auto chunk = acc.take_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), 2u * 85);
    EXPECT_EQ(acc.pending_samples(), 0u);
    EXPECT_EQ(acc.recording().size(), 256u);

    CaptureAccumulator due(48000, true);
    std::vector<float> almost(3199, 0.0f);
    due.add_buffer(almost);
    EXPECT_FALSE(due.chunk_due());
    due.add_buffer(one);
    EXPECT_TRUE(due.chunk_due());

    CaptureAccumulator without(48000, false);
    std::vector<float> lots(4000, 0.5f);
    without.add_buffer(lots);
    EXPECT_FALSE(without.chunk_due());
    EXPECT_FALSE(without.take_chunk());
    EXPECT_EQ(without.take_recording().size(), 4000u);
}

} // namespace
} // namespace quorvel
