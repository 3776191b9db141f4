// Polling for a condition with a bound.
#pragma once

#include <chrono>
#include <functional>

namespace quorvel::test {

// Polls `done` every 20 ms until it holds or the timeout passes; returns whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace quorvel::test
