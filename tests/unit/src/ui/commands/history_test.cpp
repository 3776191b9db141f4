// The history page's commands on a real store in the temp HOME: the rows, the clearing of
// every stored datum, and a row's retry (one at a time per row, on the pool's threads).
#include "src/ui/commands/history.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "src/data/data_dir.h"
#include "src/data/history.h"
#include "src/transcribe/endpoints.h"
#include "src/ui/commands/command_pool.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using HistoryCommands = CommandsTest;

TEST_F(HistoryCommands, HistoryCommandsWorkOnTheStore) {
    auto store = manage_history();
    ASSERT_TRUE(store->add("first", "official-asr", 1200, std::nullopt));
    auto second = store->add("second \"quoted\"", "official-polish", std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    auto list = json::parse(dispatch(app, "get_history").text);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "second \"quoted\"");
    EXPECT_EQ(list[1]["duration_ms"], 1200);
    EXPECT_EQ(dispatch(app, "delete_history_entry", json{{"id", second->id}}).text, "null");
    EXPECT_EQ(json::parse(dispatch(app, "get_history").text).size(), 1u);
    EXPECT_EQ(dispatch(app, "clear_history").text, "null");
    EXPECT_EQ(dispatch(app, "get_history").text, "[]");
}

TEST_F(HistoryCommands, LogExtensionRule) {
    const std::pair<const char*, bool> cases[] = {
        {"old.log", true}, {"a.b.log", true}, {"..log", true},
        {"x.LOG", false},  {".log", false},   {"log", false},
        {"x.log.", false}, {"x.logs", false}, {"quorvel.log", true},
    };
    for (auto [name, expected] : cases) {
        EXPECT_EQ(has_log_extension(name), expected) << name;
    }
}

TEST_F(HistoryCommands, ClearAllDataRemovesRowsRecordingsAndLogFilesOfTheDataFolderOnly) {
    auto history = manage_history();
    const fs::path dir = resolve_data_dir();
    ASSERT_TRUE(history->add("hello", "official-asr", 10, std::nullopt));
    for (const char* name : {"old.log", "x.LOG", ".log", "a.b.log", "settings.json"}) {
        std::ofstream(dir / name) << "x";
    }
    fs::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "quorvel.log") << "x";
    fs::create_directories(dir / "dir.log");
    std::ofstream(dir / "audio" / "rec.wav") << "x";
    // A recording folder elsewhere that a link in the data folder points to.
    fs::create_directories(g_home / "outside");
    std::ofstream(g_home / "outside" / "keep.wav") << "x";
    fs::create_directory_symlink(g_home / "outside", dir / "audio" / "link");

    auto answer = dispatch(app, "clear_all_data");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
    EXPECT_TRUE(history->list()->empty());
    EXPECT_FALSE(fs::exists(dir / "audio"));
    EXPECT_FALSE(fs::exists(dir / "old.log"));
    EXPECT_FALSE(fs::exists(dir / "a.b.log"));
    for (const char* kept : {"x.LOG", ".log", "settings.json", "logs/quorvel.log", "dir.log"}) {
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    }
    EXPECT_TRUE(fs::exists(g_home / "outside" / "keep.wav"));
    EXPECT_EQ(calls->take(), std::vector<std::string>{"emit history-updated null"});
}

TEST_F(HistoryCommands, ClearAllDataStopsAtAFailingStore) {
    auto history = manage_history();
    const fs::path dir = resolve_data_dir();
    std::ofstream(dir / "old.log") << "x";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "history.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE transcriptions", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    auto answer = dispatch(app, "clear_all_data");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("transcriptions"), std::string::npos) << answer.text;
    EXPECT_TRUE(fs::exists(dir / "audio"));
    EXPECT_TRUE(fs::exists(dir / "old.log"));
    EXPECT_TRUE(calls->take().empty());
}

TEST_F(HistoryCommands, RetryRunsThePipelineToItsAnswer) {
    auto history = manage_history();
    auto row = history->add("spoken", "official-asr", 900, std::nullopt);
    ASSERT_TRUE(row);
    const std::pair<std::int64_t, const char*> cases[] = {
        {row->id + 100, "Entry not found"},
        {row->id, "No audio file for this entry"},
    };
    for (auto [id, text] : cases) {
        auto answer = dispatch(app, "retry_transcription", {{"id", id}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, text);
    }
    EXPECT_EQ(history->get(row->id)->value().text, "spoken");
}

// A second retry of a row whose retry still runs is refused before it reads or asks
// anything; another row's retry runs beside it, and the row can be retried again once its
// retry has ended.
TEST_F(HistoryCommands, SecondRetryOfARowWhileItsRetryRunsIsRefused) {
    Gate gate;
    app = headless_app();
    CommandPorts ports = logging_ports(calls);
    ports.access_token = [&gate]() -> Result<std::optional<std::string>> {
        gate.pass();
        return fail("Secret Service lookup failed", "locked");
    };
    app.manage(std::make_shared<CommandPorts>(ports));
    auto store = manage_history();
    const fs::path recording = g_home / "recording.wav";
    std::ofstream(recording) << "RIFF";
    auto first = store->add("first", "official-asr", 1000, recording.string());
    auto second = store->add("second", "official-asr", 1000, recording.string());
    ASSERT_TRUE(first && second);

    Answers answers;
    const TaskSpawner spawn = command_pool_spawner();
    auto retry = [&](std::int64_t id, int number) {
        shell::CommandCall call = answers.call("retry_transcription", json{{"id", id}}, number);
        ASSERT_TRUE(dispatch_command(app, call, spawn));
    };
    retry(first->id, 0);
    ASSERT_TRUE(gate.wait_arrived(1));
    retry(first->id, 1);
    ASSERT_TRUE(answers.wait_for(1));
    EXPECT_EQ(answers.all().at(1), std::pair(false, std::string(RETRY_ALREADY_RUNNING_TEXT)));
    retry(second->id, 2);
    ASSERT_TRUE(gate.wait_arrived(2));
    gate.open();
    ASSERT_TRUE(answers.wait_for(3));
    const std::pair<bool, std::string> no_token(
        false, "Cannot read the access token: Secret Service lookup failed: locked");
    EXPECT_EQ(answers.all().at(0), no_token);
    EXPECT_EQ(answers.all().at(2), no_token);
    retry(first->id, 3);
    ASSERT_TRUE(answers.wait_for(4));
    EXPECT_EQ(answers.all().at(3), no_token);
    EXPECT_EQ(gate.arrived(), 3);
}

} // namespace
} // namespace quorvel::testing
