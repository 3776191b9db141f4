#include "platform/runtime/notify.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace quorvel::platform {

struct Notify::State {
    std::mutex mutex;
    bool permit = false;              // guarded by mutex
    std::function<void(bool)> waiter; // guarded by mutex
    std::uint64_t waiter_id = 0;      // guarded by mutex
    std::uint64_t next_id = 0;        // guarded by mutex

    // With `lock` (of mutex) held: takes the stored permit, releasing the lock before it
    // completes at once, and answers 0; or publishes `complete` as the waiter and answers
    // its id, the lock still held, so the caller can arm what it needs before a notifier
    // can resume the waiting task.
    std::uint64_t take_permit_or_wait(std::unique_lock<std::mutex>& lock,
                                      std::function<void(bool)> complete) {
        if (permit) {
            permit = false;
            lock.unlock();
            complete(true);
            return 0;
        }
        waiter_id = ++next_id;
        waiter = std::move(complete);
        return waiter_id;
    }
};

namespace {

// Completes an awaitable handler on the executor of the coroutine that awaits it: calling it
// directly would resume that coroutine on the notifying thread.
template <typename Handler> std::function<void(bool)> resume_on_own_executor(Handler handler) {
    auto shared = std::make_shared<std::optional<Handler>>(std::move(handler));
    return [shared](bool value) {
        if (!shared->has_value()) {
            return;
        }
        Handler h = std::move(**shared);
        shared->reset();
        auto ex = asio::get_associated_executor(h);
        asio::post(ex, [h = std::move(h), value]() mutable { std::move(h)(value); });
    };
}

} // namespace

Notify::Notify()
    : m_state(std::make_shared<State>()) {}

void Notify::notify_one() {
    std::function<void(bool)> waiter;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->waiter) {
            waiter = std::move(m_state->waiter);
            m_state->waiter = nullptr;
        } else {
            m_state->permit = true;
        }
    }
    if (waiter) {
        waiter(true);
    }
}

asio::awaitable<void> Notify::notified() {
    auto state = m_state;
    // A named initiation, not a temporary in the co_await expression: GCC 12 destroys such
    // temporaries twice (the captured shared_ptr was released one time too many).
    auto initiation = [state](auto handler) {
        // A copy on this stack: once the waiter is published the task may resume
        // elsewhere and destroy this closure while the lock is still being released.
        std::shared_ptr<State> keep = state;
        auto complete = resume_on_own_executor(std::move(handler));
        std::unique_lock lock(keep->mutex);
        // The waiter's id matters only to a timed wait that may have to withdraw it.
        (void)keep->take_permit_or_wait(lock, std::move(complete));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(initiation,
                                                                             asio::use_awaitable);
}

asio::awaitable<bool> Notify::notified_for(std::chrono::steady_clock::duration limit) {
    auto state = m_state;
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex, limit);
    auto initiation = [state, &timer](auto handler) {
        std::shared_ptr<State> keep = state;
        auto complete = resume_on_own_executor(std::move(handler));
        std::unique_lock lock(keep->mutex);
        const std::uint64_t id = keep->take_permit_or_wait(lock, std::move(complete));
        if (id == 0) {
            return;
        }
        // The timer is armed before the lock is released: once it is released a
        // notification may resume this task on another thread, after which neither the
        // timer (in the task's frame) nor anything else here may be touched.
        timer.async_wait([state = keep, id](const boost::system::error_code& ec) {
            if (ec) {
                return; // cancelled: the notification came first
            }
            std::function<void(bool)> waiter;
            {
                std::lock_guard guard(state->mutex);
                if (state->waiter && state->waiter_id == id) {
                    waiter = std::move(state->waiter);
                    state->waiter = nullptr;
                }
            }
            if (waiter) {
                waiter(false);
            }
        });
    };
    const bool woken = co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
        initiation, asio::use_awaitable);
    timer.cancel();
    co_return woken;
}

} // namespace quorvel::platform
