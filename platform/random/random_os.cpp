#include "platform/random/random.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include <sys/random.h>

namespace quorvel::platform {

void os_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Only a kernel without getrandom(2) fails here; an id from a bad source
            // would be worse than stopping.
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
}

std::string make_trace_id(const RandomBytes& source) {
    std::array<std::uint8_t, 16> bytes{};
    source(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (std::uint8_t b : bytes) {
        id.push_back(digits[b >> 4]);
        id.push_back(digits[b & 0x0f]);
    }
    return id;
}

} // namespace quorvel::platform
