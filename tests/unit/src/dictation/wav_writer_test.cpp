#include "src/dictation/wav_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvel {
namespace {

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

TEST(WavWriter, HeaderDescribesOneChannelOf16BitPcm) {
    std::vector<float> samples(441, 0.0f);
    auto wav = encode_wav_16bit(samples, 44100);
    ASSERT_TRUE(wav);
    const auto& b = *wav;
    ASSERT_EQ(b.size(), 44u + 2 * 441);
    EXPECT_EQ(tag_at(b, 0), "RIFF");
    EXPECT_EQ(u32_at(b, 4), b.size() - 8);
    EXPECT_EQ(tag_at(b, 8), "WAVE");
    EXPECT_EQ(tag_at(b, 12), "fmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u16_at(b, 20), 1u); // PCM
    EXPECT_EQ(u16_at(b, 22), 1u); // mono
    EXPECT_EQ(u32_at(b, 24), 44100u);
    EXPECT_EQ(u32_at(b, 28), 88200u);
    EXPECT_EQ(u16_at(b, 32), 2u);
    EXPECT_EQ(u16_at(b, 34), 16u);
    EXPECT_EQ(tag_at(b, 36), "data");
    EXPECT_EQ(u32_at(b, 40), 2u * 441);

    auto empty = encode_wav_16bit({}, 16000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 44u);
}

TEST(WavWriter, SamplesAreScaledClampedAndTruncated) {
    struct Case {
        float in;
        std::int16_t out;
    } cases[] = {
        {0.0f, 0},       {1.0f, 32767},     {-1.0f, -32767},
        {2.0f, 32767},   {-2.0f, -32768},   {0.5f, 16383},
        {-0.5f, -16383}, {0.99999f, 32766}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    std::vector<float> in;
    for (auto c : cases) {
        in.push_back(c.in);
    }
    auto wav = encode_wav_16bit(in, 16000);
    ASSERT_TRUE(wav);
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(static_cast<std::int16_t>(u16_at(*wav, 44 + 2 * i)), cases[i].out) << in[i];
    }
}

} // namespace
} // namespace quorvel
