// A byte source for tests: fixed bytes instead of the kernel's, so identifiers made from it
// (the trace id) are known in advance.
//
// Threads: the source is thread-safe and never blocks.
#pragma once

#include "platform/random/random.h"

#include <cstdint>
#include <vector>

namespace quorvel::platform {

// Repeats `bytes` cyclically (a single byte value gives a constant fill).
RandomBytes fixed_random_bytes(std::vector<std::uint8_t> bytes);

} // namespace quorvel::platform
