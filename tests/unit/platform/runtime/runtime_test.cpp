// The run time's channel and Notify, exercised across real threads and tasks.
#include "platform/runtime/block_on.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/run_blocking.h"
#include "platform/runtime/runtime.h"

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, ClosingTheSenderStillDeliversWhatIsQueued) {
    auto [tx, rx] = make_channel<int>(4);
    for (int i = 0; i < 4; ++i) {
        int v = i;
        ASSERT_TRUE(tx.try_send(v));
    }
    int extra = 9;
    EXPECT_FALSE(tx.try_send(extra)); // full
    tx.close();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rx.try_receive(), i);
    }
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    EXPECT_EQ(rx.receive_blocking(), std::nullopt);
    auto waker = std::make_shared<Notify>();
    EXPECT_EQ(rx.poll(waker).state, Polled<int>::State::Closed);
}

TEST(ChannelTest, DroppingTheReceiverReleasesABlockedSender) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(tx.send_blocking(1));
    std::atomic<int> result = -1;
    std::thread sender([&, tx = std::move(tx)]() mutable { result = tx.send_blocking(2) ? 1 : 0; });
    std::this_thread::sleep_for(20ms); // give the sender time to block (not required for pass)
    rx.close();
    sender.join();
    EXPECT_EQ(result, 0);
}

TEST(ChannelTest, TasksReceiveAcrossThreadsInOrder) {
    Runtime runtime;
    auto [tx, rx] = make_channel<int>(16);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(tx.send_blocking(i));
        }
    });
    auto task = [](Receiver<int> receiver) -> boost::asio::awaitable<std::vector<int>> {
        std::vector<int> got;
        while (auto v = co_await receiver.receive()) {
            got.push_back(*v);
        }
        co_return got;
    };
    auto got = block_on(runtime, task(std::move(rx)));
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(got[i], i);
    }
}

// A timed receive on a plain thread: what it gives for each state of the channel, also
// when the state changes on another thread while it waits.
TEST(ChannelTest, ATimedReceiveGivesAnItemATimeoutOrDisconnected) {
    using Status = Received<int>::Status;
    using Receive = std::pair<std::chrono::milliseconds, Status>; // its limit, its outcome
    struct Case {
        const char* name;
        std::function<void(Sender<int>&)> before; // on this thread, before the receives
        std::function<void(Sender<int>)> during;  // on another thread, while they wait
        std::vector<Receive> receives;
    } cases[] = {
        {"an item queued",
         [](auto& tx) { tx.send(7); },
         nullptr,
         {{10s, Status::Value}, {10ms, Status::Timeout}}},
        {"nothing yet", nullptr, nullptr, {{10ms, Status::Timeout}}},
        {"sender gone", [](auto& tx) { tx.close(); }, nullptr, {{10s, Status::Disconnected}}},
        {"sender gone after an item",
         [](auto& tx) {
             tx.send(7);
             tx.close();
         },
         nullptr,
         {{10s, Status::Value}, {10s, Status::Disconnected}}},
        {"an item comes while waiting",
         nullptr,
         [](Sender<int> tx) {
             std::this_thread::sleep_for(5ms);
             tx.send(7);
         },
         {{10s, Status::Value}, {10s, Status::Disconnected}}},
        {"the sender goes while waiting",
         nullptr,
         [](Sender<int>) { std::this_thread::sleep_for(5ms); },
         {{10s, Status::Disconnected}}},
    };
    for (auto& c : cases) {
        auto [tx, rx] = make_unbounded_channel<int>();
        if (c.before) {
            c.before(tx);
        }
        std::thread other;
        if (c.during) {
            other = std::thread(c.during, std::move(tx));
        }
        for (std::size_t i = 0; i < c.receives.size(); ++i) {
            auto [limit, outcome] = c.receives[i];
            auto got = rx.receive_for(limit);
            EXPECT_EQ(got.status, outcome) << c.name << ", receive " << i;
            EXPECT_EQ(got.value, outcome == Status::Value ? std::optional(7) : std::nullopt)
                << c.name << ", receive " << i;
            EXPECT_EQ(got.timed_out(), outcome == Status::Timeout) << c.name;
            EXPECT_EQ(got.disconnected(), outcome == Status::Disconnected) << c.name;
        }
        if (other.joinable()) {
            other.join();
        }
    }
}

// An unbounded send never waits and fails once the receiver is gone. Dropping the
// receiver destroys what was queued outside the channel's lock: an item's destructor may
// use a channel end, here even one of the same channel (under the lock it would deadlock).
TEST(ChannelTest, DroppingTheReceiverDiscardsItsItemsOutsideTheLock) {
    struct UsesTheChannel {
        std::shared_ptr<Sender<UsesTheChannel>> tx;
        std::shared_ptr<int> destroyed_with_send_refused;
        UsesTheChannel(std::shared_ptr<Sender<UsesTheChannel>> sender, std::shared_ptr<int> count)
            : tx(std::move(sender))
            , destroyed_with_send_refused(std::move(count)) {}
        UsesTheChannel(UsesTheChannel&&) noexcept = default;
        ~UsesTheChannel() {
            if (tx && !tx->send(UsesTheChannel(nullptr, nullptr))) {
                ++*destroyed_with_send_refused;
            }
        }
    };
    auto [tx, rx] = make_unbounded_channel<UsesTheChannel>();
    auto shared_tx = std::make_shared<Sender<UsesTheChannel>>(std::move(tx));
    auto count = std::make_shared<int>(0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(shared_tx->send(UsesTheChannel(shared_tx, count)));
    }
    rx.close();
    EXPECT_EQ(*count, 100);
    EXPECT_FALSE(shared_tx->send(UsesTheChannel(nullptr, nullptr)));
}

TEST(NotifyTest, StoresOnePermitWhenNobodyWaits) {
    Runtime runtime;
    Notify notify;
    notify.notify_one();
    notify.notify_one();
    auto task = [&]() -> boost::asio::awaitable<std::pair<bool, bool>> {
        const bool first = co_await notify.notified_for(1s);
        const bool second = co_await notify.notified_for(30ms);
        co_return std::pair{first, second};
    };
    auto [first, second] = block_on(runtime, task());
    EXPECT_TRUE(first);
    EXPECT_FALSE(second); // the two notifications made one permit
}

TEST(NotifyTest, WakesAWaiterFromAnotherThreadAndATimedOutWaiterLeavesNoTrace) {
    Runtime runtime;
    Notify notify;
    std::atomic<bool> waiting = false;
    std::thread notifier([&] {
        while (!waiting) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(5ms);
        notify.notify_one();
    });
    auto task = [&]() -> boost::asio::awaitable<std::vector<bool>> {
        std::vector<bool> results;
        results.push_back(co_await notify.notified_for(10ms)); // times out
        waiting = true;
        co_await notify.notified();
        results.push_back(true);
        notify.notify_one(); // stored: nobody waits now
        results.push_back(co_await notify.notified_for(1s));
        co_return results;
    };
    auto results = block_on(runtime, task());
    notifier.join();
    EXPECT_EQ(results, (std::vector<bool>{false, true, true}));
}

TEST(RuntimeTest, SleepWaitsAndBlockingJobsRunOnThePool) {
    Runtime runtime;
    std::promise<std::thread::id> job_thread;
    runtime.spawn_blocking([&] { job_thread.set_value(std::this_thread::get_id()); });
    EXPECT_NE(job_thread.get_future().get(), std::this_thread::get_id());
    auto task = []() -> boost::asio::awaitable<std::chrono::steady_clock::duration> {
        const auto start = std::chrono::steady_clock::now();
        co_await sleep_for(20ms);
        co_return std::chrono::steady_clock::now() - start;
    };
    EXPECT_GE(block_on(runtime, task()), 20ms);
}

// A blocking job outlives the run time's workers: when it ends it wakes its task, which
// posts to the run time that is going away. The task is destroyed, never resumed, and the
// post must land in a run time that still exists.
TEST(RuntimeTest, ABlockingJobThatEndsWhileTheRunTimeGoesDestroysItsTask) {
    std::promise<void> job_started;
    std::atomic<bool> job_finished = false;
    std::atomic<bool> task_resumed = false;
    std::atomic<bool> task_destroyed = false;
    {
        Runtime runtime;
        struct OnDestroy {
            std::atomic<bool>& flag;
            ~OnDestroy() { flag = true; }
        };
        auto task = [](Runtime& rt, std::promise<void>& started, std::atomic<bool>& finished,
                       std::atomic<bool>& resumed,
                       std::atomic<bool>& destroyed) -> boost::asio::awaitable<void> {
            const OnDestroy guard{destroyed};
            auto job = [&started, &finished] {
                started.set_value();
                std::this_thread::sleep_for(100ms); // the run time is being destroyed meanwhile
                finished = true;
                return 0;
            };
            co_await run_blocking<int>(rt, job);
            resumed = true;
        };
        runtime.spawn(task(runtime, job_started, job_finished, task_resumed, task_destroyed));
        job_started.get_future().wait();
    }
    EXPECT_TRUE(job_finished);
    EXPECT_TRUE(task_destroyed);
    EXPECT_FALSE(task_resumed);
}

} // namespace
} // namespace quorvel::platform
