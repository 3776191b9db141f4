// A one-permit wake-up, shaped like Tokio's Notify: notify_one() wakes the task that waits,
// or, when nobody waits, stores one permit that the next wait takes at once. Several
// notify_one() calls without a waiter still store only one permit.
//
// Contract:
// - notify_one() may be called from any thread (also from plain threads and the blocking
//   pool); it never blocks beyond a short internal lock.
// - At most one task waits at a time. The waiting task resumes on its own executor.
// - A waiter that loses to the time limit of notified_for() leaves no trace: a later
//   notify_one() stores a permit as if nobody had waited.
// - Permits can be stale (a source became ready and was already read), so callers wait in
//   a loop that re-checks their condition.
#pragma once

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace quorvel::platform {

class Notify {
public:
    Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    void notify_one();
    boost::asio::awaitable<void> notified();
    // True when notified (or a permit was stored), false when the time ran out first.
    boost::asio::awaitable<bool> notified_for(std::chrono::steady_clock::duration limit);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quorvel::platform
