// The conversion of a stored recording (a WAV file read from disk) to 16 kHz PCM.
//
// Holds for every input: no crash, no exception escapes, an error is one of the
// conversion's own messages, and an output is never longer than the conversion's bound; at
// 16000 Hz it is the data chunk itself, so it fits in the file behind the first header.
#include "fuzz/support/fuzz_check.h"
#include "src/transcribe/wav.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

using namespace quorvel;

namespace {

constexpr std::array<std::string_view, 5> ERRORS = {
    "WAV data too short",
    "Invalid WAV header",
    "Could not find data chunk in WAV",
    "Invalid WAV sample rate: 0",
    "WAV audio too long to convert (over 1 hour)",
};

std::uint32_t rate_of(std::span<const std::uint8_t> wav) {
    return static_cast<std::uint32_t>(wav[24]) | static_cast<std::uint32_t>(wav[25]) << 8 |
           static_cast<std::uint32_t>(wav[26]) << 16 | static_cast<std::uint32_t>(wav[27]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> wav(data, size);
    const auto pcm = wav_to_pcm_16k(wav);
    if (!pcm) {
        const std::string text = pcm.error().text();
        bool known = false;
        for (std::string_view error : ERRORS) {
            known = known || text == error;
        }
        FUZZ_CHECK(known, text);
        return 0;
    }
    FUZZ_CHECK(size >= 44);
    if (rate_of(wav) == 16000) {
        // The first chunk header sits at offset 12, so the data starts at 20 or later.
        FUZZ_CHECK(pcm->size() + 20 <= size);
    } else {
        FUZZ_CHECK(pcm->size() % 2 == 0);
        FUZZ_CHECK(pcm->size() / 2 <= MAX_PCM_16K_SAMPLES);
    }
    return 0;
}
