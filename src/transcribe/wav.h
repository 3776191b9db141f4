// A stored recording (a WAV file in memory) turned into what the services take: 16-bit
// signed little-endian mono PCM at 16000 Hz. Plain synchronous functions, any thread.
#pragma once

#include "platform/common/error.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Finds the "data" chunk by a minimal RIFF walk and, unless the rate at offset 24 is
// 16000, resamples by linear interpolation. Errors: "WAV data too short", "Invalid WAV
// header", "Could not find data chunk in WAV", and for files that cannot be resampled
// "Invalid WAV sample rate: 0" and "WAV audio too long to convert (over 1 hour)".
[[nodiscard]] Result<std::vector<std::uint8_t>> wav_to_pcm_16k(std::span<const std::uint8_t> wav);

// Samples [first, last) of little-endian 16-bit PCM as unscaled floats.
std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm, std::size_t first,
                                std::size_t last);

// The longest output the conversion produces: one hour at 16 kHz.
inline constexpr std::size_t MAX_PCM_16K_SAMPLES = 16000u * 3600u;

} // namespace quorvel
