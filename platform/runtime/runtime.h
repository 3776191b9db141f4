// The asynchronous run time of the program: one io_context run by two worker threads, on
// which tasks (C++20 coroutines) run, and a pool of threads for blocking work (the PCM
// bridges of the speech sessions).
//
// Contract:
// - spawn() starts a task on a strand of its own and returns at once (detached): the task's
//   steps never run concurrently with each other, so objects that a task owns (its
//   WebSocket, its timers) need no lock. Tasks report failures as values; an exception
//   that still escapes one is swallowed so it cannot end the workers.
// - spawn_blocking() queues a job on the blocking pool; a job may block as long as it likes
//   but holds a pool thread meanwhile.
// - run_after() calls a short job once on a worker when the delay has passed; nothing holds
//   a thread while it waits. A job still waiting when the Runtime goes is dropped uncalled.
// - Destroying the Runtime stops the workers, destroys the tasks that have not finished
//   (their destructors run, which releases channel ends that blocking jobs wait on), then
//   waits for the blocking jobs, and only then frees the io_context: a blocking job may
//   still be inside a post to it. It must not be destroyed from one of its own threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace boost::asio {
class thread_pool;
} // namespace boost::asio

namespace quorvel::platform {

class Runtime {
public:
    struct Options {
        unsigned workers = 2;
        unsigned blocking_threads = 8;
    };

    explicit Runtime(Options options);
    Runtime()
        : Runtime(Options{}) {}
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A new strand on the workers.
    boost::asio::any_io_executor make_strand();
    void spawn(boost::asio::awaitable<void> task);
    void spawn_blocking(std::move_only_function<void()> job);
    void run_after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> job);

private:
    struct Context;
    struct Threads;
    std::unique_ptr<Context> m_io;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
    std::unique_ptr<Threads> m_threads;
};

// Suspends the calling task for `duration`.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

} // namespace quorvel::platform
