#include "platform/random/random_fake.h"

namespace quorvel::platform {

RandomBytes fixed_random_bytes(std::vector<std::uint8_t> bytes) {
    return [bytes = std::move(bytes)](std::span<std::uint8_t> out) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = bytes.empty() ? 0 : bytes[i % bytes.size()];
        }
    };
}

} // namespace quorvel::platform
