// The command pool under the dispatcher: how many OwnThread calls run, wait and are
// refused at once, and that its threads end once the calls have.
#include "src/ui/commands/command_pool.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using CommandPoolCalls = CommandsTest;

// Whether any of `threads` still runs in this process.
bool any_running(const std::set<pid_t>& threads) {
    for (const pid_t tid : threads) {
        if (fs::exists("/proc/self/task/" + std::to_string(tid))) {
            return true;
        }
    }
    return false;
}

// A page that makes 100 OwnThread calls at once: 4 run at a time, on 4 threads, 32 wait
// their turn and are answered in due course, and the rest are refused at once with a text
// that names the command. Once all have ended, the pool's threads are gone.
TEST_F(CommandPoolCalls, ManyAtOnceStayWithinThePoolAndEachIsAnswered) {
    Gate gate;
    const std::vector<CommandSpec> table = {
        {"slow", CommandRuns::OwnThread, {}, [&](const CommandArgs&) -> Result<std::string> {
             gate.pass();
             return std::string("null");
         }}};
    Answers answers;
    const TaskSpawner spawn = command_pool_spawner();
    const CommandPoolLimits limits;
    const int calls = 100;
    const int accepted = static_cast<int>(limits.running + limits.waiting);
    for (int i = 0; i < calls; ++i) {
        shell::CommandCall call = answers.call("slow", json::object(), i);
        ASSERT_TRUE(dispatch_command(table, app, call, spawn));
    }
    // The refused calls are answered before the first job has ended.
    ASSERT_TRUE(answers.wait_for(static_cast<std::size_t>(calls - accepted)));
    ASSERT_TRUE(gate.wait_arrived(static_cast<int>(limits.running)));
    EXPECT_EQ(answers.all().size(), static_cast<std::size_t>(calls - accepted));
    for (const auto& [number, answer] : answers.all()) {
        EXPECT_GE(number, accepted);
        EXPECT_FALSE(answer.first);
        EXPECT_EQ(answer.second, "Command slow refused: too many commands are running");
    }
    gate.open();
    ASSERT_TRUE(answers.wait_for(static_cast<std::size_t>(calls)));
    for (int i = 0; i < accepted; ++i) {
        EXPECT_EQ(answers.all().at(i), std::pair(true, std::string("null"))) << i;
    }
    EXPECT_EQ(gate.arrived(), accepted);
    EXPECT_EQ(gate.most_inside(), static_cast<int>(limits.running));
    EXPECT_LE(gate.threads().size(), limits.running);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (any_running(gate.threads()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(any_running(gate.threads()));
}

} // namespace
} // namespace quorvel::testing
