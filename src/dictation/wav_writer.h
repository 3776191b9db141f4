// An in-memory WAV file of 16-bit PCM, one channel: what the dictation flow measures the
// recording by. Written by hand because the format is a 44-byte header and no packaged
// library writes WAV to memory without a file.
// A pure function: any thread.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel {

// Each sample is multiplied by 32767, clamped to -32768..32767 and truncated toward zero
// (not-a-number gives 0). Fails only when the data does not fit a WAV file (4 GiB).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_wav_16bit(std::span<const float> samples,
                                                                 std::uint32_t sample_rate);

} // namespace quorvel
