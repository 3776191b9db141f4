#include "platform/runtime/runtime.h"

#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace quorvel::platform {

// Shutting down (destroying what is queued) is kept apart from freeing: a blocking job
// that wakes a task posts to the io_context from its own thread and is still inside that
// post (signalling a worker) when the woken task may already have finished.
struct Runtime::Context : asio::io_context {
    using asio::execution_context::shutdown;
    using asio::io_context::io_context;
};

struct Runtime::Threads {
    explicit Threads(asio::io_context& io)
        : guard(asio::make_work_guard(io)) {}
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::vector<std::thread> workers;
};

Runtime::Runtime(Options options)
    : m_io(std::make_unique<Context>(static_cast<int>(options.workers)))
    , m_pool(std::make_unique<asio::thread_pool>(options.blocking_threads))
    , m_threads(std::make_unique<Threads>(*m_io)) {
    for (unsigned i = 0; i < options.workers; ++i) {
        m_threads->workers.emplace_back([io = m_io.get()] { io->run(); });
    }
}

Runtime::~Runtime() {
    m_threads->guard.reset();
    m_io->stop();
    for (auto& worker : m_threads->workers) {
        worker.join();
    }
    // Shutting the io_context down destroys the suspended tasks, which releases the channel
    // ends that blocking jobs may be waiting on; only then can the pool be joined, and only
    // once no job can still be posting to it can the io_context go.
    m_io->shutdown();
    m_pool->join();
    m_io.reset();
}

asio::any_io_executor Runtime::make_strand() {
    return asio::make_strand(*m_io);
}

void Runtime::spawn(asio::awaitable<void> task) {
    asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr error) {
        if (error) {
            // Tasks report their failures as values; an exception here is a defect that
            // must not take the run time down with it.
            try {
                std::rethrow_exception(error);
            } catch (...) {
            }
        }
    });
}

void Runtime::spawn_blocking(std::move_only_function<void()> job) {
    asio::post(*m_pool, std::move(job));
}

void Runtime::run_after(std::chrono::steady_clock::duration delay,
                        std::move_only_function<void()> job) {
    auto timer = std::make_shared<asio::steady_timer>(*m_io, delay);
    timer->async_wait([timer, job = std::move(job)](const boost::system::error_code& ec) mutable {
        if (!ec) {
            job();
        }
    });
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, duration);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

} // namespace quorvel::platform
