// Unbounded channels between the plain threads of the recorder and the cue player: the
// command channel, the capture channel (audio callback -> recorder thread) and the one-shot
// reply channels.
//
// Semantics (those the recorder and cue contracts rely on):
// - Senders may be copied; the channel is "disconnected" for the receiver once every
//   sender is gone and the queue is empty. Values queued before that are still received.
// - Once the receiver is gone every send fails (returns false and drops the value).
// - send() never blocks beyond a short lock, so the audio callback may use it.
// - Receiver methods are for the one thread that owns the receiver.
//
// Written here rather than taken from the run time because these ends live on plain
// threads and need a timed receive, and the audio callback must not pull in Asio.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel {

namespace channel_detail {
template <typename T> struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> queue;  // guarded by mutex
    int senders = 0;      // guarded by mutex
    bool receiver = true; // guarded by mutex
};
} // namespace channel_detail

template <typename T> class ChannelSender {
public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    ChannelSender(const ChannelSender& other)
        : ChannelSender() {
        if (other.m_state) {
            *this = ChannelSender(other.m_state);
        }
    }
    ChannelSender(ChannelSender&& other) noexcept
        : m_state(std::move(other.m_state)) {}
    ChannelSender& operator=(const ChannelSender& other) {
        if (this != &other) {
            *this = ChannelSender(other);
        }
        return *this;
    }
    ChannelSender& operator=(ChannelSender&& other) noexcept {
        if (this != &other) {
            reset();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~ChannelSender() { reset(); }

    // False (the value dropped) when the receiver is gone or this sender is empty.
    bool send(T value) {
        if (!m_state) {
            return false;
        }
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver) {
                return false;
            }
            m_state->queue.push_back(std::move(value));
        }
        m_state->changed.notify_one();
        return true;
    }

    // Lets go of the channel now, as the destructor would.
    void reset() {
        if (!m_state) {
            return;
        }
        auto state = std::move(m_state);
        {
            std::lock_guard lock(state->mutex);
            --state->senders;
        }
        state->changed.notify_all();
    }

private:
    std::shared_ptr<channel_detail::State<T>> m_state;
};

// Outcome of a timed receive: a value, nothing within the limit, or no sender left.
template <typename T> struct Received {
    enum class Status { Value, Timeout, Disconnected } status = Status::Timeout;
    std::optional<T> value;
    bool timed_out() const { return status == Status::Timeout; }
    bool disconnected() const { return status == Status::Disconnected; }
};

template <typename T> class ChannelReceiver {
public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<channel_detail::State<T>> state)
        : m_state(std::move(state)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
        if (this != &other) {
            reset();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~ChannelReceiver() { reset(); }

    // The next value if one is queued now.
    std::optional<T> try_receive() {
        std::lock_guard lock(m_state->mutex);
        if (m_state->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    // Every value queued now, in order, taken under one lock.
    std::deque<T> take_all() {
        std::deque<T> taken;
        std::lock_guard lock(m_state->mutex);
        taken.swap(m_state->queue);
        return taken;
    }

    // Waits up to `limit` for a value.
    template <typename Rep, typename Period>
    Received<T> receive_for(std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(m_state->mutex);
        bool ready = m_state->changed.wait_for(
            lock, limit, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        Received<T> out;
        if (!m_state->queue.empty()) {
            out.status = Received<T>::Status::Value;
            out.value.emplace(std::move(m_state->queue.front()));
            m_state->queue.pop_front();
        } else if (ready) {
            out.status = Received<T>::Status::Disconnected;
        }
        return out;
    }

    // Waits for a value; none when every sender is gone.
    std::optional<T> receive() {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock,
                              [&] { return !m_state->queue.empty() || m_state->senders == 0; });
        if (m_state->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        return value;
    }

    void reset() {
        if (!m_state) {
            return;
        }
        auto state = std::move(m_state);
        std::deque<T> dropped;
        {
            std::lock_guard lock(state->mutex);
            state->receiver = false;
            dropped.swap(state->queue);
        }
        // `dropped` is destroyed outside the lock: it may hold senders of other channels.
    }

private:
    std::shared_ptr<channel_detail::State<T>> m_state;
};

template <typename T> std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    ChannelSender<T> sender(state);
    return {std::move(sender), ChannelReceiver<T>(std::move(state))};
}

} // namespace quorvel
