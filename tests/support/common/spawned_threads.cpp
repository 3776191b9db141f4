#include "tests/support/common/spawned_threads.h"

#include <utility>

namespace quorvel::test {

SpawnedThreads::~SpawnedThreads() {
    // A body may start another while the first ones are joined: join until none is left.
    for (;;) {
        std::deque<std::thread> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_threads);
        }
        if (batch.empty()) {
            return;
        }
        for (std::thread& thread : batch) {
            thread.join();
        }
    }
}

SpawnedThreads::Port SpawnedThreads::port() {
    return [this](std::function<void()> body) {
        spawn(std::move(body));
    };
}

void SpawnedThreads::spawn(std::function<void()> body) {
    std::lock_guard lock(m_mutex);
    ++m_running;
    ++m_started;
    m_threads.emplace_back([this, body = std::move(body)]() mutable {
        body();
        // What the body held (often the object under test itself) goes before the body
        // counts as returned.
        body = nullptr;
        std::lock_guard counted(m_mutex);
        --m_running;
        // Under the lock: once a waiter sees the count, this thread touches the tracker no more.
        m_changed.notify_all();
    });
}

bool SpawnedThreads::wait_running_at_most(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_running <= count; });
}

bool SpawnedThreads::wait_all_returned(std::chrono::milliseconds timeout) {
    return wait_running_at_most(0, timeout);
}

int SpawnedThreads::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

int SpawnedThreads::started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

} // namespace quorvel::test
