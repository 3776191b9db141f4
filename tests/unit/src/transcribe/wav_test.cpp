#include "src/transcribe/wav.h"

#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}
void put_id(std::vector<std::uint8_t>& out, const char* id) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<std::uint8_t>(id[i]));
    }
}

std::vector<std::uint8_t> samples_to_bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (auto s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u & 0xff));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}
std::vector<std::int16_t> bytes_to_samples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return out;
}

// A canonical file: "fmt " at 12 (rate at 24), "data" at 36, header 44 bytes.
std::vector<std::uint8_t> canonical(std::uint32_t rate, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> wav;
    put_id(wav, "RIFF");
    put_u32(wav, static_cast<std::uint32_t>(36 + data.size()));
    put_id(wav, "WAVE");
    put_id(wav, "fmt ");
    put_u32(wav, 16);
    for (std::uint8_t b : {1, 0, 1, 0}) {
        wav.push_back(b);
    }
    put_u32(wav, rate);
    put_u32(wav, rate * 2);
    for (std::uint8_t b : {2, 0, 16, 0}) {
        wav.push_back(b);
    }
    put_id(wav, "data");
    put_u32(wav, static_cast<std::uint32_t>(data.size()));
    wav.insert(wav.end(), data.begin(), data.end());
    return wav;
}

std::vector<std::int16_t> ramp(std::size_t n, int step) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::int16_t>(((static_cast<int>(i) * step) % 65536 + 65536) % 65536 -
                                           32768);
    }
    return out;
}

TEST(WavTest, SixteenKilohertzDataIsReturnedUnchangedOddByteIncluded) {
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5};
    auto pcm = wav_to_pcm_16k(canonical(16000, data));
    ASSERT_TRUE(pcm);
    EXPECT_EQ(*pcm, data);
    auto resampled = wav_to_pcm_16k(canonical(32000, data));
    ASSERT_TRUE(resampled);
    EXPECT_EQ(resampled->size(), 2u); // 2 whole samples at half the rate: 1 sample
}

TEST(WavTest, WalkSkipsOddChunksWithTheirPadByteAndReadsTheRateAtOffset24) {
    std::vector<std::uint8_t> wav;
    put_id(wav, "RIFF");
    put_u32(wav, 0);
    put_id(wav, "WAVE");
    put_id(wav, "LIST");
    put_u32(wav, 13); // odd: one pad byte follows
    const std::size_t list_start = wav.size();
    wav.resize(list_start + 14, 0);
    // Offset 24 lies inside the LIST chunk: whatever is there is the rate.
    wav[24] = 0x80;
    wav[25] = 0x3e; // 16000
    put_id(wav, "data");
    put_u32(wav, 6);
    for (std::uint8_t b : {9, 8, 7, 6, 5, 4}) {
        wav.push_back(b);
    }
    while (wav.size() < 44) {
        wav.push_back(0);
    }
    auto pcm = wav_to_pcm_16k(wav);
    ASSERT_TRUE(pcm) << pcm.error().message;
    EXPECT_EQ(*pcm, (std::vector<std::uint8_t>{9, 8, 7, 6, 5, 4}));
}

TEST(WavTest, DataChunkAtTwelveIsCutAtTheEndAndHoldsTheRate) {
    std::vector<std::uint8_t> wav;
    put_id(wav, "RIFF");
    put_u32(wav, 0);
    put_id(wav, "WAVE");
    put_id(wav, "data");
    put_u32(wav, 100);
    for (std::uint8_t i = 0; wav.size() < 44; ++i) {
        wav.push_back(static_cast<std::uint8_t>(0xa0 + i));
    }
    wav[24] = 0x80;
    wav[25] = 0x3e;
    wav[26] = 0;
    wav[27] = 0;
    auto pcm = wav_to_pcm_16k(wav);
    ASSERT_TRUE(pcm);
    EXPECT_EQ(*pcm, std::vector<std::uint8_t>(wav.begin() + 20, wav.end()));
    EXPECT_EQ(pcm->size(), 24u);
}

TEST(WavTest, RefusesWhatItCannotRead) {
    auto header_only = canonical(16000, {});
    struct Case {
        std::vector<std::uint8_t> wav;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({std::vector<std::uint8_t>(43, 0), "WAV data too short"});
    auto no_riff = header_only;
    no_riff[0] = 'r';
    cases.push_back({no_riff, "Invalid WAV header"});
    auto no_data = header_only;
    std::memcpy(no_data.data() + 36, "date", 4);
    cases.push_back({no_data, "Could not find data chunk in WAV"});
    // A chunk header that would end past the file is never read.
    auto cut_header = header_only;
    std::memcpy(cut_header.data() + 36, "junk", 4);
    cut_header.push_back('d');
    cut_header.push_back('a');
    cut_header.push_back('t');
    cut_header.push_back('a');
    cut_header.push_back(0);
    cases.push_back({cut_header, "Could not find data chunk in WAV"});
    cases.push_back({canonical(0, {1, 2, 3, 4}), "Invalid WAV sample rate: 0"});
    // 1 Hz: every input sample becomes 16000 output samples.
    cases.push_back({canonical(1, std::vector<std::uint8_t>(2 * 3601, 0)),
                     "WAV audio too long to convert (over 1 hour)"});
    for (const auto& c : cases) {
        auto pcm = wav_to_pcm_16k(c.wav);
        ASSERT_FALSE(pcm) << c.error;
        EXPECT_EQ(pcm.error().message, c.error);
    }
    // A "data" header that ends exactly at the end of the file: empty data, no error.
    auto empty = wav_to_pcm_16k(header_only);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto empty_resampled = wav_to_pcm_16k(canonical(44100, {}));
    ASSERT_TRUE(empty_resampled);
    EXPECT_TRUE(empty_resampled->empty());
    // 3600 s at 1 Hz is exactly the limit.
    EXPECT_TRUE(wav_to_pcm_16k(canonical(1, std::vector<std::uint8_t>(2 * 3600, 0))));
}

TEST(WavTest, IntegerRatiosPickAndInterpolateSamples) {
    const auto in = ramp(48000, 7919);
    auto down = wav_to_pcm_16k(canonical(48000, samples_to_bytes(in)));
    ASSERT_TRUE(down);
    const auto out = bytes_to_samples(*down);
    ASSERT_EQ(out.size(), 16000u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], in[3 * i]) << i;
    }

    const std::vector<std::int16_t> small = {0, 3, -3, 32767, -32768, 100, 101};
    auto up = wav_to_pcm_16k(canonical(8000, samples_to_bytes(small)));
    ASSERT_TRUE(up);
    const auto doubled = bytes_to_samples(*up);
    ASSERT_EQ(doubled.size(), 2 * small.size());
    for (std::size_t k = 0; k < small.size(); ++k) {
        EXPECT_EQ(doubled[2 * k], small[k]);
    }
    // Means, halves rounded away from zero; the last output repeats the last input.
    const std::vector<std::int16_t> means = {2, 0, 16382, -1, -16334, 101, 101};
    for (std::size_t k = 0; k < means.size(); ++k) {
        EXPECT_EQ(doubled[2 * k + 1], means[k]) << k;
    }
}

TEST(WavTest, FractionalRatioMatchesTheSinglePrecisionRule) {
    const auto in = ramp(44100, 7919);
    auto pcm = wav_to_pcm_16k(canonical(44100, samples_to_bytes(in)));
    ASSERT_TRUE(pcm);
    const auto out = bytes_to_samples(*pcm);
    ASSERT_EQ(out.size(), 16000u);
    // Reference values computed independently with IEEE single-precision arithmetic.
    const std::vector<std::int16_t> head = {-32768, -10941, 10885, 15099,
                                            -10997, 10830,  -2569, -11053};
    const std::vector<std::int16_t> tail = {-2335,  19491, -24218, -2391,  19436,
                                            -24274, -2447, 19380,  -24329, -2503};
    EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 8), head);
    EXPECT_EQ(std::vector<std::int16_t>(out.end() - 10, out.end()), tail);
    EXPECT_EQ(std::accumulate(out.begin(), out.end(), std::int64_t{0}), 1425945);
}

TEST(WavTest, WidensWithoutScaling) {
    const std::vector<std::uint8_t> bytes = {0x00, 0x80, 0xff, 0x7f, 0xff, 0xff, 0x01};
    EXPECT_EQ(pcm16_to_f32(bytes, 0, 3), (std::vector<float>{-32768.0f, 32767.0f, -1.0f}));
    EXPECT_EQ(pcm16_to_f32(bytes, 1, 2), (std::vector<float>{32767.0f}));
}

} // namespace
} // namespace quorvel
