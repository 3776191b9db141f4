// The threads that code under test starts through a thread port the test hands it (the
// `spawn_thread` of an options or host record). Each body is counted from the call that
// starts it until it has returned and dropped what it held, so a test can wait for the
// code's background work to end, or to be down to the threads that live as long as the
// object under test; every thread is joined before the tracker goes, so nothing the code
// left running outlives the test's objects declared before it.
//
// Threads: port() and its calls are safe from any thread, from a spawned body too; the
// waits and counts may be called from any thread but a spawned one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel::test {

class SpawnedThreads {
public:
    using Port = std::function<void(std::function<void()> body)>;

    SpawnedThreads() = default;
    // Joins every thread: a body that never returns makes the test run into its time limit.
    ~SpawnedThreads();
    SpawnedThreads(const SpawnedThreads&) = delete;
    SpawnedThreads& operator=(const SpawnedThreads&) = delete;

    // A thread port that runs each body on a thread of this tracker's. It refers to the
    // tracker, which must outlive every call of it.
    [[nodiscard]] Port port();

    // Waits until at most `count` bodies are still running; false on timeout.
    [[nodiscard]] bool
    wait_running_at_most(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until every body started so far, and every body they started, has returned;
    // false on timeout.
    [[nodiscard]] bool
    wait_all_returned(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Bodies started and not yet returned.
    [[nodiscard]] int running() const;
    // Bodies started since the tracker was made.
    [[nodiscard]] int started() const;

private:
    void spawn(std::function<void()> body);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_running = 0;                 // guarded by m_mutex
    int m_started = 0;                 // guarded by m_mutex
    std::deque<std::thread> m_threads; // guarded by m_mutex
};

} // namespace quorvel::test
