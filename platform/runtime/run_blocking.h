// Runs a blocking job on the run time's pool and lets a task wait for its result without
// holding a worker meanwhile.
//
// Contract: run_blocking queues `job` on the blocking pool at once, and a task of `runtime`
// awaits the returned task; `job` runs once on the blocking
// pool and its result is handed to the task, which resumes on its own executor. A task
// still waiting when the run time goes is not resumed: the run time waits for the job, and
// the job's wake-up then destroys the task and drops the result.
#pragma once

#include "platform/runtime/notify.h"
#include "platform/runtime/runtime.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace quorvel::platform {

namespace detail {

template <typename T> struct BlockingDone {
    std::mutex mutex;
    std::optional<T> value; // guarded by mutex
    Notify finished;
};

template <typename T> boost::asio::awaitable<T> wait_for(std::shared_ptr<BlockingDone<T>> done) {
    for (;;) {
        {
            std::lock_guard lock(done->mutex);
            if (done->value) {
                co_return std::move(*done->value);
            }
        }
        co_await done->finished.notified();
    }
}

} // namespace detail

// Not a coroutine itself: GCC 12 mishandles a coroutine parameter moved into a lambda's
// capture (the frame's copy is destroyed as if it still owned what it gave away). The job
// is queued at the call, the returned task only waits.
template <typename T>
boost::asio::awaitable<T> run_blocking(Runtime& runtime, std::move_only_function<T()> job) {
    auto done = std::make_shared<detail::BlockingDone<T>>();
    runtime.spawn_blocking([done, job = std::move(job)]() mutable {
        T value = job();
        {
            std::lock_guard lock(done->mutex);
            done->value.emplace(std::move(value));
        }
        done->finished.notify_one();
    });
    return detail::wait_for(std::move(done));
}

} // namespace quorvel::platform
