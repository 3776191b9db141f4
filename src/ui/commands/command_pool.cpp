#include "src/ui/commands/command_pool.h"

#include "src/data/detached_thread.h"

namespace quorvel {

std::shared_ptr<CommandPool> CommandPool::create(CommandPoolLimits limits) {
    return std::shared_ptr<CommandPool>(new CommandPool(limits));
}

bool CommandPool::submit(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        if (m_threads >= m_limits.running) {
            if (m_waiting.size() >= m_limits.waiting) {
                return false;
            }
            m_waiting.push_back(std::move(job));
            return true;
        }
        ++m_threads;
    }
    spawn_detached(
        "Failed to start a command thread",
        [self = shared_from_this(), job = std::move(job)]() mutable { self->run(std::move(job)); });
    return true;
}

void CommandPool::run(std::function<void()> job) {
    for (;;) {
        job();
        // The job's captures (the call, its responder) go before the thread counts as free.
        job = nullptr;
        std::lock_guard lock(m_mutex);
        if (m_waiting.empty()) {
            --m_threads;
            return;
        }
        job = std::move(m_waiting.front());
        m_waiting.pop_front();
    }
}

TaskSpawner command_pool_spawner(CommandPoolLimits limits) {
    return [pool = CommandPool::create(limits)](std::function<void()> job) {
        return pool->submit(std::move(job));
    };
}

} // namespace quorvel
