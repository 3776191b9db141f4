#include "src/transcribe/wav.h"

#include "platform/log/log.h"
#include "src/transcribe/options.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quorvel {

namespace {

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool id_is(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
    return std::memcmp(bytes.data() + at, id, 4) == 0;
}

// The sample data of the "data" chunk, cut at the end of the buffer.
[[nodiscard]] Result<std::span<const std::uint8_t>>
find_data_chunk(std::span<const std::uint8_t> wav) {
    std::size_t position = 12;
    for (;;) {
        const std::uint64_t size = read_u32(wav, position + 4);
        if (id_is(wav, position, "data")) {
            const std::size_t start = position + 8;
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, wav.size() - start));
            return wav.subspan(start, length);
        }
        const std::uint64_t next = position + 8 + size + (size % 2);
        if (next + 8 > wav.size()) {
            return fail("Could not find data chunk in WAV");
        }
        position = static_cast<std::size_t>(next);
    }
}

std::vector<std::uint8_t> resample_to_16k(std::span<const std::uint8_t> data, std::uint32_t rate,
                                          std::size_t output_samples) {
    const std::size_t n = data.size() / 2;
    const std::vector<float> a = pcm16_to_f32(data, 0, n);
    const double ratio = static_cast<double>(rate) / 16000.0;
    std::vector<std::uint8_t> out(output_samples * 2);
    for (std::size_t i = 0; i < output_samples; ++i) {
        const double x = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::size_t>(x);
        const auto f = static_cast<float>(x - static_cast<double>(k));
        const float s0 = k < n ? a[k] : 0.0f;
        const float s1 = k + 1 < n ? a[k + 1] : s0;
        float value = s0 + (s1 - s0) * f;
        value = std::clamp(value, -32768.0f, 32767.0f);
        const float rounded = std::clamp(std::round(value), -32768.0f, 32767.0f);
        const auto sample = static_cast<std::int16_t>(rounded);
        const auto bits = static_cast<std::uint16_t>(sample);
        out[2 * i] = static_cast<std::uint8_t>(bits & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return out;
}

} // namespace

std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm, std::size_t first,
                                std::size_t last) {
    std::vector<float> out;
    out.reserve(last > first ? last - first : 0);
    for (std::size_t i = first; i < last; ++i) {
        const auto bits = static_cast<std::uint16_t>(pcm[2 * i] | pcm[2 * i + 1] << 8);
        out.push_back(static_cast<float>(static_cast<std::int16_t>(bits)));
    }
    return out;
}

Result<std::vector<std::uint8_t>> wav_to_pcm_16k(std::span<const std::uint8_t> wav) {
    if (wav.size() < 44) {
        return fail("WAV data too short");
    }
    if (!id_is(wav, 0, "RIFF")) {
        return fail("Invalid WAV header");
    }
    const std::uint32_t rate = read_u32(wav, 24);
    auto data = find_data_chunk(wav);
    if (!data) {
        return std::unexpected(data.error());
    }
    log::info(TRANSCRIBE_TARGET, "PCM extracted: {} bytes, sample_rate={}", data->size(), rate);
    if (rate == 16000) {
        return std::vector<std::uint8_t>(data->begin(), data->end());
    }
    // A rate of 0 would ask for endless output, a very low one for more than fits in
    // memory: both are refused rather than attempted.
    if (rate == 0) {
        return fail("Invalid WAV sample rate: 0");
    }
    const std::size_t n = data->size() / 2;
    const double ratio = static_cast<double>(rate) / 16000.0;
    const double wanted = std::round(static_cast<double>(n) / ratio);
    if (wanted > static_cast<double>(MAX_PCM_16K_SAMPLES)) {
        return fail("WAV audio too long to convert (over 1 hour)");
    }
    const std::size_t m = std::isnan(wanted) || wanted < 0 ? 0 : static_cast<std::size_t>(wanted);
    std::vector<std::uint8_t> out = resample_to_16k(*data, rate, m);
    log::info(TRANSCRIBE_TARGET, "Resampled {}Hz → {}Hz: {} bytes → {} bytes", rate, 16000,
              data->size(), out.size());
    return out;
}

} // namespace quorvel
