#include "src/transcribe/messages.h"

#include <sodium.h>

namespace quorvel {

std::string base64_encode(const std::uint8_t* bytes, std::size_t size) {
    const std::size_t length = sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL);
    std::string out(length, '\0');
    sodium_bin2base64(out.data(), length, bytes, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length - 1); // the encoder's terminating NUL
    return out;
}

} // namespace quorvel
