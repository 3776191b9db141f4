// The run time's channel and Notify, exercised across real threads and tasks.
#include "platform/runtime/block_on.h"
#include "platform/runtime/channel.h"
#include "platform/runtime/notify.h"
#include "platform/runtime/runtime.h"

#include <atomic>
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

} // namespace
} // namespace quorvel::platform
