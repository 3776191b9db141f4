#include "src/dictation/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace quorvel {

namespace {

constexpr std::uint32_t HEADER_BYTES = 44;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
}
void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

std::int16_t to_i16(float sample) {
    if (std::isnan(sample)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(sample * 32767.0f, -32768.0f, 32767.0f));
}

} // namespace

Result<std::vector<std::uint8_t>> encode_wav_16bit(std::span<const float> samples,
                                                   std::uint32_t sample_rate) {
    constexpr std::uint64_t LIMIT = std::numeric_limits<std::uint32_t>::max() - HEADER_BYTES;
    const std::uint64_t data_bytes = static_cast<std::uint64_t>(samples.size()) * 2;
    if (data_bytes > LIMIT) {
        return fail("Recording too long for a WAV file");
    }
    const auto data_size = static_cast<std::uint32_t>(data_bytes);
    std::vector<std::uint8_t> out;
    out.reserve(HEADER_BYTES + data_size);
    put_tag(out, "RIFF");
    put_u32(out, HEADER_BYTES - 8 + data_size);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, 16); // fmt chunk size
    put_u16(out, 1);  // integer PCM
    put_u16(out, 1);  // channels
    put_u32(out, sample_rate);
    put_u32(out, static_cast<std::uint32_t>(std::uint64_t{sample_rate} * 2)); // bytes/s
    put_u16(out, 2);                                                          // bytes per frame
    put_u16(out, 16);                                                         // bits per sample
    put_tag(out, "data");
    put_u32(out, data_size);
    for (float s : samples) {
        put_u16(out, static_cast<std::uint16_t>(to_i16(s)));
    }
    return out;
}

} // namespace quorvel
