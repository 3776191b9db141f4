// The recorder's sample arithmetic: converting and mixing captured buffers to mono, the
// level of the last 512 samples, and resampling pending audio to 16 kHz 16-bit PCM.
// Pure functions and one single-threaded accumulator (the recorder thread's working state),
// so every rule can be checked sample by sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel {

inline constexpr std::size_t LEVEL_WINDOW = 512;
inline constexpr std::size_t PCM_CHUNK_SAMPLES = 3200; // pending samples that send a chunk
inline constexpr std::size_t PCM_MIN_SAMPLES = 256;    // a smaller remainder is dropped
inline constexpr double PCM_RATE = 16000.0;

// Sample conversion to float, no clamping. Inline: the mix runs them per sample on the
// audio library's thread.
inline float sample_to_float(std::int16_t x) {
    return static_cast<float>(x) * (1.0f / 32768.0f);
}
inline float sample_to_float(std::int32_t x) {
    return static_cast<float>(x) * (1.0f / 2147483648.0f);
}
inline float sample_to_float(std::uint16_t x) {
    return static_cast<float>(static_cast<int>(x) - 32768) * (1.0f / 32768.0f);
}
inline float sample_to_float(float x) {
    return x;
}

// How many mono samples the mix makes of `samples` interleaved samples.
constexpr std::size_t mono_length(std::size_t samples, std::size_t channels) {
    return channels == 0 ? 0 : channels == 1 ? samples : samples / channels;
}

// Converts interleaved frames and mixes them to mono, handing each mono sample in order to
// `out.put(float)`: one channel is copied; with more, each whole frame becomes the mean of
// its samples (summed in channel order in single precision). A trailing partial frame is
// dropped; zero channels give nothing. Allocates nothing itself.
template <typename T, typename Out>
void mix_to_mono_into(std::span<const T> samples, std::size_t channels, Out& out) {
    if (channels == 0) {
        return;
    }
    if (channels == 1) {
        for (T x : samples) {
            out.put(sample_to_float(x));
        }
        return;
    }
    const std::size_t frames = samples.size() / channels;
    const auto divisor = static_cast<float>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += sample_to_float(samples[f * channels + c]);
        }
        out.put(sum / divisor);
    }
}

// The same mix into a vector of its own.
std::vector<float> mix_to_mono(std::span<const std::int16_t> samples, std::size_t channels);
std::vector<float> mix_to_mono(std::span<const std::int32_t> samples, std::size_t channels);
std::vector<float> mix_to_mono(std::span<const std::uint16_t> samples, std::size_t channels);
std::vector<float> mix_to_mono(std::span<const float> samples, std::size_t channels);

// min(1, sqrt(sum of squares / 512)) over `window` (the last 512 samples), single
// precision; a result that is not a number counts as 1.
float level_of(std::span<const float> window);

// Linear interpolation of `pending` to round(len / ratio) samples, scaled by 32767 and
// rounded, as 16-bit little-endian bytes. Nothing carries over between calls.
std::vector<std::uint8_t> resample_to_pcm16(std::span<const float> pending, double ratio);

// The recorder thread's working state for one recording.
class CaptureAccumulator {
public:
    CaptureAccumulator(std::uint32_t sample_rate, bool has_pcm_sender);

    // Appends one captured buffer; returns the level when the whole recording reached or
    // crossed a multiple of 512 samples with this buffer (once, however many it crossed).
    std::optional<float> add_buffer(std::span<const float> buffer);

    bool chunk_due() const { return m_pending.size() >= PCM_CHUNK_SAMPLES; }

    // The next PCM chunk: none when fewer than 256 samples are pending or no PCM sender is
    // held (the pending audio is then kept). Otherwise the pending buffer is emptied, and
    // the chunk may still be empty when the resampled length rounds to zero.
    std::optional<std::vector<std::uint8_t>> take_chunk();

    std::size_t pending_samples() const { return m_pending.size(); }
    const std::vector<float>& recording() const { return m_recording; }
    std::vector<float> take_recording() { return std::move(m_recording); }

private:
    std::vector<float> m_recording;
    std::vector<float> m_pending;
    double m_ratio;
    bool m_has_pcm_sender;
};

} // namespace quorvel
