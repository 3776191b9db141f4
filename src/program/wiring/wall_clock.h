// The system clock as the history rows and the debounces see it: a real backend, so only
// the composition root names it (tests that run on the real shell take it too).
// Any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel {

// Milliseconds since 1970 UTC from the system clock.
inline std::uint64_t system_clock_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace quorvel
