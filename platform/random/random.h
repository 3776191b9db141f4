// Randomness for identifiers: the operating system's random source and the trace id made
// from it. The byte source is a parameter so tests can fix the id.
//
// Contract: every function is thread-safe and may block only while the kernel's random
// pool is not yet initialised (early boot).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quorvel::platform {

// Fills `out` completely.
using RandomBytes = std::function<void(std::span<std::uint8_t> out)>;

// getrandom(2), retried until the whole span is filled.
void os_random_bytes(std::span<std::uint8_t> out);

// A version-4 UUID from 16 bytes of `source`, in its hyphenated lower-case form with the
// hyphens removed: 32 lower-case hexadecimal digits.
std::string make_trace_id(const RandomBytes& source);

} // namespace quorvel::platform
