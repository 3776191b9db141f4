// The threads the OwnThread commands run on: a small pool of the dispatcher's own, so no
// page can make the program start threads without limit, and no command body ever holds a
// worker of the run time that carries the dictation's speech sessions. Those bodies block
// (the network, the retry's own io_context and its typing, file removal); their pages'
// calls stay pending while they wait their turn.
//
// Contract:
// - submit() never blocks. At most `running` jobs run at once, each on a thread of the pool;
//   at most `waiting` more wait, in the order they came, for one of those threads; a job
//   beyond that is refused (false) and never runs.
// - Threads are started as jobs come and end once no job waits, so an idle program keeps
//   none of them. A thread that cannot be started is fatal (as for the dictation's threads).
// - A job may block for as long as its body needs; it holds its thread meanwhile.
// Threads: submit() may be called from any thread.
#pragma once

#include "src/ui/commands/dispatcher.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

struct CommandPoolLimits {
    unsigned running = 4;
    unsigned waiting = 32;
};

class CommandPool : public std::enable_shared_from_this<CommandPool> {
public:
    static std::shared_ptr<CommandPool> create(CommandPoolLimits limits = {});

    [[nodiscard]] bool submit(std::function<void()> job);

private:
    explicit CommandPool(CommandPoolLimits limits)
        : m_limits(limits) {}
    void run(std::function<void()> job);

    const CommandPoolLimits m_limits;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_waiting; // guarded by m_mutex
    unsigned m_threads = 0;                      // guarded by m_mutex: threads with a job
};

// The program's spawner: the jobs on a CommandPool of `limits`.
[[nodiscard]] TaskSpawner command_pool_spawner(CommandPoolLimits limits = {});

} // namespace quorvel
