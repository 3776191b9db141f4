#include "src/dictation/recorder_dsp.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel {

namespace {

struct AppendTo {
    std::vector<float>& mono;
    void put(float sample) { mono.push_back(sample); }
};

template <typename T>
std::vector<float> mix_frames(std::span<const T> samples, std::size_t channels) {
    std::vector<float> mono;
    mono.reserve(mono_length(samples.size(), channels));
    AppendTo out{mono};
    mix_to_mono_into(samples, channels, out);
    return mono;
}

// round half away from zero to 16 bits, saturating; not-a-number gives 0.
std::int16_t to_pcm16(float y) {
    if (std::isnan(y)) {
        return 0;
    }
    float scaled = std::round(std::clamp(y, -1.0f, 1.0f) * 32767.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

std::vector<float> mix_to_mono(std::span<const std::int16_t> samples, std::size_t channels) {
    return mix_frames(samples, channels);
}
std::vector<float> mix_to_mono(std::span<const std::int32_t> samples, std::size_t channels) {
    return mix_frames(samples, channels);
}
std::vector<float> mix_to_mono(std::span<const std::uint16_t> samples, std::size_t channels) {
    return mix_frames(samples, channels);
}
std::vector<float> mix_to_mono(std::span<const float> samples, std::size_t channels) {
    return mix_frames(samples, channels);
}

float level_of(std::span<const float> window) {
    float sum = 0.0f;
    for (float s : window) {
        sum += s * s;
    }
    float level = std::sqrt(sum / static_cast<float>(LEVEL_WINDOW));
    if (std::isnan(level)) {
        return 1.0f;
    }
    return std::min(1.0f, level);
}

std::vector<std::uint8_t> resample_to_pcm16(std::span<const float> pending, double ratio) {
    const std::size_t len = pending.size();
    const double wanted = std::round(static_cast<double>(len) / ratio);
    // A zero or broken ratio (a device rate of 0) would ask for endless output: none.
    const auto count = std::isfinite(wanted) && wanted > 0.0 ? static_cast<std::uint64_t>(wanted)
                                                             : std::uint64_t{0};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count * 2);
    for (std::uint64_t j = 0; j < count; ++j) {
        const double c = static_cast<double>(j) * ratio;
        const auto i = static_cast<std::size_t>(c);
        const float a = i < len ? pending[i] : 0.0f;
        const float b = i + 1 < len ? pending[i + 1] : a;
        const auto f = static_cast<float>(c - static_cast<double>(i));
        const float y = (b - a) * f + a;
        const auto value = static_cast<std::uint16_t>(to_pcm16(y));
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return bytes;
}

CaptureAccumulator::CaptureAccumulator(std::uint32_t sample_rate, bool has_pcm_sender)
    : m_ratio(static_cast<double>(sample_rate) / PCM_RATE)
    , m_has_pcm_sender(has_pcm_sender) {
    m_pending.reserve(PCM_CHUNK_SAMPLES);
}

std::optional<float> CaptureAccumulator::add_buffer(std::span<const float> buffer) {
    const std::size_t n = buffer.size();
    m_recording.insert(m_recording.end(), buffer.begin(), buffer.end());
    const std::size_t length = m_recording.size();
    std::optional<float> level;
    if (length % LEVEL_WINDOW < n) {
        level = level_of(std::span<const float>(m_recording).last(LEVEL_WINDOW));
    }
    if (m_has_pcm_sender && n > 0) {
        m_pending.insert(m_pending.end(), buffer.begin(), buffer.end());
    }
    return level;
}

std::optional<std::vector<std::uint8_t>> CaptureAccumulator::take_chunk() {
    if (m_pending.size() < PCM_MIN_SAMPLES || !m_has_pcm_sender) {
        return std::nullopt;
    }
    auto bytes = resample_to_pcm16(m_pending, m_ratio);
    m_pending.clear();
    return bytes;
}

} // namespace quorvel
