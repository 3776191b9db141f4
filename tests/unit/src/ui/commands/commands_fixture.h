// The commands' tests: a headless application with logging ports and a temp HOME (see
// fixture.h), a history store on a stepping clock, and what watches OwnThread commands
// on the pool's threads.
#pragma once

#include "tests/unit/src/ui/fixture.h"

#include "src/data/history.h"
#include "src/dictation/push_to_talk.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove_all(g_home / ".quorvel");
        std::filesystem::remove_all(g_home / ".config");
        SHORTCUTS_PAUSED.store(false);
        app.manage(std::make_shared<CommandPorts>(logging_ports(calls)));
        app.manage(std::make_shared<WebPagePorts>(logging_web_ports(calls, now)));
    }
    void TearDown() override { SHORTCUTS_PAUSED.store(false); }

    // Rows stamped one second apart, so the newest-first order is the order of adding.
    std::shared_ptr<HistoryManager> manage_history() {
        auto clock = [t = std::make_shared<std::int64_t>(1'700'000'000)] {
            return (*t)++;
        };
        auto history = HistoryManager::open(g_home / ".quorvel", clock);
        EXPECT_TRUE(history) << history.error().text();
        app.manage(*history);
        return *history;
    }

    shell::App app = headless_app();
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000);
};

// Answers that arrive on the pool's threads, by call number.
class Answers {
public:
    shell::CommandCall call(const std::string& name, nlohmann::json args, int number) {
        return {name, std::move(args), false, "main",
                shell::Responder([this, number](bool ok, std::string text) {
                    std::lock_guard lock(m_mutex);
                    m_answers[number] = {ok, std::move(text)};
                    m_changed.notify_all();
                })};
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_answers.size() >= count; });
    }
    std::map<int, std::pair<bool, std::string>> all() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, std::pair<bool, std::string>> m_answers; // guarded by m_mutex
};

// A gate that jobs wait at until the test opens it, counting who came.
class Gate {
public:
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        ++m_inside;
        m_most_inside = std::max(m_most_inside, m_inside);
        m_threads.insert(static_cast<pid_t>(syscall(SYS_gettid)));
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
        --m_inside;
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait_arrived(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_arrived >= count; });
    }
    int arrived() {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }
    int most_inside() {
        std::lock_guard lock(m_mutex);
        return m_most_inside;
    }
    // The kernel's ids of the threads that came.
    std::set<pid_t> threads() {
        std::lock_guard lock(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;       // guarded by m_mutex
    int m_arrived = 0;         // guarded by m_mutex
    int m_inside = 0;          // guarded by m_mutex
    int m_most_inside = 0;     // guarded by m_mutex
    std::set<pid_t> m_threads; // guarded by m_mutex
};

} // namespace quorvel::testing
