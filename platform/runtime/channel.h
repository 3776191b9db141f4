// Channels between threads and tasks: one sender, one receiver, FIFO.
//
// make_channel<T>(capacity) gives a bounded channel (the forwarding channel of the speech
// sessions has capacity 16); make_unbounded_channel<T>() one without a limit (the
// recorder's PCM channel, its commands and their replies, the cue player's reply). Both
// ends are move-only handles:
// - Dropping the Sender closes the channel: the receiver still gets every queued item and
//   then sees "closed" (a timed receive calls it "disconnected").
// - Dropping the Receiver discards what is queued, and every send after that (also one
//   blocked waiting for room) fails, so a bridge thread never stays stuck on a dead session.
//   The discarded items are destroyed outside the channel's lock: they may hold the ends
//   of other channels (a command carries the sender of its reply).
//
// Threads: send_blocking(), receive_blocking() and receive_for() block the calling thread:
// plain threads and the blocking pool only. send(), try_send(), try_receive() and poll()
// never block beyond a short lock (on an unbounded channel send() is the plain thread's
// send that never waits). receive() and poll() are for tasks: poll() registers the given
// Notify, which is notified whenever an item arrives or the channel closes, so one task
// can wait for several sources.
//
// Why not asio::experimental::concurrent_channel: in Boost 1.81 its close() drops the
// items still buffered and leaves blocked senders waiting, while the sessions must drain
// what was queued before the end of the audio and must release the bridge when they end.
#pragma once

#include "platform/runtime/notify.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::platform {

// One poll of a source: an item, the end of the source, or nothing yet.
template <typename T> struct Polled {
    enum class State { Item, Closed, Pending } state = State::Pending;
    std::optional<T> item;

    static Polled pending() { return {}; }
    static Polled closed() { return {State::Closed, std::nullopt}; }
    static Polled ready(T value) { return {State::Item, std::move(value)}; }
    bool is_pending() const { return state == State::Pending; }
};

// Outcome of a timed receive: an item, nothing within the limit, or no sender left (and
// nothing queued).
template <typename T> struct Received {
    enum class Status { Value, Timeout, Disconnected } status = Status::Timeout;
    std::optional<T> value;
    bool timed_out() const { return status == Status::Timeout; }
    bool disconnected() const { return status == Status::Disconnected; }
};

namespace detail {

template <typename T> struct ChannelState {
    explicit ChannelState(std::size_t cap)
        : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable changed; // room, an item, or either end gone
    std::deque<T> queue;             // guarded by mutex
    const std::size_t capacity;
    bool sender_gone = false;      // guarded by mutex
    bool receiver_gone = false;    // guarded by mutex
    std::shared_ptr<Notify> waker; // guarded by mutex

    void wake(std::unique_lock<std::mutex>& lock) {
        auto w = waker;
        lock.unlock();
        changed.notify_all();
        if (w) {
            w->notify_one();
        }
    }
};

} // namespace detail

template <typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { close(); }

    // Waits while the channel is full. False (the value dropped) when the receiver is gone.
    bool send_blocking(T value) {
        if (!m_state) {
            return false;
        }
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] {
            return m_state->receiver_gone || m_state->queue.size() < m_state->capacity;
        });
        if (m_state->receiver_gone) {
            return false;
        }
        m_state->queue.push_back(std::move(value));
        m_state->wake(lock);
        return true;
    }

    // False when full or when the receiver is gone; the value is then left untouched.
    bool try_send(T& value) {
        if (!m_state) {
            return false;
        }
        std::unique_lock lock(m_state->mutex);
        if (m_state->receiver_gone || m_state->queue.size() >= m_state->capacity) {
            return false;
        }
        m_state->queue.push_back(std::move(value));
        m_state->wake(lock);
        return true;
    }

    // Never waits: false (the value dropped) when the channel is full or the receiver is
    // gone. An unbounded channel is never full.
    bool send(T value) { return try_send(value); }

    // Same as dropping the sender.
    void close() {
        if (!m_state) {
            return;
        }
        std::unique_lock lock(m_state->mutex);
        m_state->sender_gone = true;
        m_state->wake(lock);
        m_state.reset();
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The next item without waiting; nothing when the channel is empty at this moment.
    std::optional<T> try_receive() {
        if (!m_state) {
            return std::nullopt;
        }
        std::unique_lock lock(m_state->mutex);
        return take(lock);
    }

    // The next item, or nothing once the sender is gone and the queue is empty.
    std::optional<T> receive_blocking() {
        if (!m_state) {
            return std::nullopt;
        }
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock,
                              [&] { return !m_state->queue.empty() || m_state->sender_gone; });
        return take(lock);
    }

    // Waits up to `limit` for the next item.
    template <typename Rep, typename Period>
    Received<T> receive_for(std::chrono::duration<Rep, Period> limit) {
        Received<T> out;
        if (!m_state) {
            out.status = Received<T>::Status::Disconnected;
            return out;
        }
        std::unique_lock lock(m_state->mutex);
        const bool ready = m_state->changed.wait_for(
            lock, limit, [&] { return !m_state->queue.empty() || m_state->sender_gone; });
        if (auto item = take(lock)) {
            out.status = Received<T>::Status::Value;
            out.value = std::move(item);
        } else if (ready) {
            out.status = Received<T>::Status::Disconnected;
        }
        return out;
    }

    // An item, closed (sender gone and queue empty), or pending; when pending, `waker` is
    // notified once something changes.
    Polled<T> poll(const std::shared_ptr<Notify>& waker) {
        if (!m_state) {
            return Polled<T>::closed();
        }
        std::unique_lock lock(m_state->mutex);
        if (auto item = take(lock)) {
            return Polled<T>::ready(std::move(*item));
        }
        if (m_state->sender_gone) {
            return Polled<T>::closed();
        }
        m_state->waker = waker;
        return Polled<T>::pending();
    }

    // Waits for the next item; nothing once the channel is closed and empty.
    boost::asio::awaitable<std::optional<T>> receive() {
        auto waker = std::make_shared<Notify>();
        for (;;) {
            auto polled = poll(waker);
            if (polled.state == Polled<T>::State::Item) {
                co_return std::move(polled.item);
            }
            if (polled.state == Polled<T>::State::Closed) {
                co_return std::nullopt;
            }
            co_await waker->notified();
        }
    }

    // Same as dropping the receiver.
    void close() {
        if (!m_state) {
            return;
        }
        std::deque<T> discarded;
        std::shared_ptr<Notify> waker;
        std::unique_lock lock(m_state->mutex);
        m_state->receiver_gone = true;
        discarded.swap(m_state->queue);
        waker.swap(m_state->waker);
        lock.unlock();
        m_state->changed.notify_all();
        m_state.reset();
    }

private:
    std::optional<T> take(std::unique_lock<std::mutex>& lock) {
        if (m_state->queue.empty()) {
            return std::nullopt;
        }
        T item = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        lock.unlock();
        m_state->changed.notify_all();
        return item;
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T> std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T> std::pair<Sender<T>, Receiver<T>> make_unbounded_channel() {
    return make_channel<T>(std::numeric_limits<std::size_t>::max());
}

} // namespace quorvel::platform
