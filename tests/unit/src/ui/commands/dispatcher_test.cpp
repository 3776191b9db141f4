// The dispatcher's rules over the program's table and over tables of the test's own: names,
// arguments, where a body runs and when its call is answered.
#include "src/ui/commands/dispatcher.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "shell/autostart.h"
#include "src/data/history.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs spawned jobs only when the test says so, to see what is answered when.
struct QueuedSpawner {
    std::vector<std::function<void()>> jobs;
    TaskSpawner spawner() {
        return [this](std::function<void()> job) {
            jobs.push_back(std::move(job));
            return true;
        };
    }
    void run_all() {
        auto pending = std::move(jobs);
        jobs.clear();
        for (auto& job : pending) {
            job();
        }
    }
};

class Dispatcher : public CommandsTest {
protected:
    QueuedSpawner queue;
};

TEST_F(Dispatcher, UnknownNamesAreLeftUnanswered) {
    for (const char* name : {"Get_settings", "get_settings ", " get_settings", "", "GET_HISTORY",
                             "plugin:window|set_size", "get-settings"}) {
        Call c(name, json::object());
        EXPECT_FALSE(dispatch_command(app, c.call, queue.spawner())) << '"' << name << '"';
        EXPECT_TRUE(queue.jobs.empty());
        EXPECT_FALSE(c.answer->answered);
    }
}

struct ArgCase {
    const char* command;
    const char* args; // JSON text
    bool ok;
    const char* text; // the reply or the rejection text
    bool raw = false; // the call carries bytes instead of the arguments
};

const ArgCase ARG_CASES[] = {
    {"delete_history_entry", "{}", false,
     "invalid args `id` for command `delete_history_entry`: command delete_history_entry "
     "missing required key id"},
    {"delete_history_entry", R"({"id":"7"})", false,
     "invalid args `id` for command `delete_history_entry`: invalid type: string \"7\", "
     "expected i64"},
    {"delete_history_entry", R"({"id":7.0})", false,
     "invalid args `id` for command `delete_history_entry`: invalid type: floating point "
     "`7.0`, expected i64"},
    {"delete_history_entry", R"({"id":5.5})", false,
     "invalid args `id` for command `delete_history_entry`: invalid type: floating point "
     "`5.5`, expected i64"},
    {"delete_history_entry", R"({"id":true})", false,
     "invalid args `id` for command `delete_history_entry`: invalid type: boolean `true`, "
     "expected i64"},
    {"delete_history_entry", R"({"id":null})", false,
     "invalid args `id` for command `delete_history_entry`: invalid type: null, expected i64"},
    {"delete_history_entry", R"({"id":9223372036854775808})", false,
     "invalid args `id` for command `delete_history_entry`: invalid value: integer "
     "`9223372036854775808`, expected i64"},
    {"delete_history_entry", R"({"Id":7})", false,
     "invalid args `id` for command `delete_history_entry`: command delete_history_entry "
     "missing required key id"},
    {"delete_history_entry", R"({"id":-3})", true, "null"},
    {"delete_history_entry", R"({"id":9223372036854775807,"other":"x"})", true, "null"},
    {"delete_history_entry", R"({"id":-9223372036854775808})", true, "null"},
    {"set_launch_at_login", R"({"enabled":1})", false,
     "invalid args `enabled` for command `set_launch_at_login`: invalid type: integer `1`, "
     "expected a boolean"},
    {"set_launch_at_login", R"({"enabled":"true"})", false,
     "invalid args `enabled` for command `set_launch_at_login`: invalid type: string "
     "\"true\", expected a boolean"},
    {"save_overlay_position", R"({"x":10})", false,
     "invalid args `y` for command `save_overlay_position`: command save_overlay_position "
     "missing required key y"},
    {"save_overlay_position", R"({"x":"10","y":20})", false,
     "invalid args `x` for command `save_overlay_position`: invalid type: string \"10\", "
     "expected f64"},
    {"set_ui_language", R"({"language":5})", false,
     "invalid args `language` for command `set_ui_language`: invalid type: integer `5`, "
     "expected a string"},
    {"save_settings", R"({"settings":"x"})", false,
     "invalid args `settings` for command `save_settings`: invalid type: string \"x\", "
     "expected struct AppSettings"},
    {"save_settings", R"({"settings":{"sound_enabled":"yes"}})", false,
     "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", "
     "expected a boolean"},
    {"save_settings", "{}", false,
     "invalid args `settings` for command `save_settings`: command save_settings missing "
     "required key settings"},
    {"check_accessibility", "{}", true, "true"},
    {"check_accessibility", R"({"anything":[1,2]})", true, "true"},
    {"request_accessibility", "{}", true, "true"},
    {"close_web_window_cmd", R"({"ignored":true})", true, "null"},
    {"get_history", "{}", true, "[]"},
    // Keys a command does not use are ignored.
    {"save_settings", R"({"settings":{},"extra":1})", true, "null"},
    // A bytes payload fails only the commands that need a named value.
    {"delete_history_entry", "{}", false,
     "invalid args `id` for command `delete_history_entry`: command "
     "delete_history_entry expected a value for key id but the IPC call used a bytes "
     "payload",
     true},
    {"check_accessibility", "{}", true, "true", true},
};

TEST_F(Dispatcher, ArgumentsAreTakenOrRefusedWithTheirTexts) {
    manage_history();
    app.manage(std::make_shared<shell::AutostartManager>(
        g_home / "autostart" / "com.quorvel.app.desktop", "Quorvel", "/bin/true"));
    for (const auto& c : ARG_CASES) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args + (c.raw ? " (bytes)" : ""));
        auto answer = dispatch(app, c.command, json::parse(c.args), c.raw);
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.text, c.text);
    }
    // A refused enabled never reached the start-at-login state.
    EXPECT_FALSE(fs::exists(g_home / "autostart"));
}

TEST_F(Dispatcher, MissingStateIsRefusedBeforeAnyNamedValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"get_history", "history"},          {"clear_history", "history"},
        {"delete_history_entry", "history"}, {"retry_transcription", "history"},
        {"clear_all_data", "history"},       {"set_launch_at_login", "manager"},
    };
    for (auto [name, field] : cases) {
        auto answer = dispatch(app, name, json::object());
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "state not managed for field `" + std::string(field) +
                                   "` on command `" + name +
                                   "`. You must call `.manage()` before using this command");
    }
}

TEST_F(Dispatcher, OwnThreadCommandsAnswerFromTheirJob) {
    manage_history();
    struct Case {
        const char* name;
        bool ok;
        const char* text;
    };
    const Case cases[] = {
        {"clear_all_data", true, "null"},
        // An argument failure is also answered from the job.
        {"retry_transcription", false,
         "invalid args `id` for command `retry_transcription`: command retry_transcription "
         "missing required key id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Call call(c.name, json::object());
        EXPECT_TRUE(dispatch_command(app, call.call, queue.spawner()));
        EXPECT_FALSE(call.answer->answered);
        ASSERT_EQ(queue.jobs.size(), 1u);
        queue.run_all();
        EXPECT_TRUE(call.answer->answered);
        EXPECT_EQ(call.answer->ok, c.ok);
        EXPECT_EQ(call.answer->text, c.text);
    }
}

TEST_F(Dispatcher, ArgumentsReachTheBodyInTableOrder) {
    std::optional<CommandArgs> seen;
    std::vector<CommandSpec> table{
        {"position",
         CommandRuns::MainThread,
         {app_arg(), named_arg(CommandArg::Kind::X), named_arg(CommandArg::Kind::Y)},
         [&](const CommandArgs& args) -> Result<std::string> {
             seen = args;
             return std::string("null");
         }},
        {"ordered",
         CommandRuns::MainThread,
         {named_arg(CommandArg::Kind::Id), state_arg<HistoryManager>("history")},
         [&](const CommandArgs&) -> Result<std::string> {
             return std::string("null");
         }},
    };
    Call c("position", json{{"x", 10}, {"y", 20}});
    ASSERT_TRUE(dispatch_command(table, app, c.call, queue.spawner()));
    ASSERT_TRUE(seen);
    EXPECT_DOUBLE_EQ(*seen->x, 10.0);
    EXPECT_DOUBLE_EQ(*seen->y, 20.0);

    // The first argument that cannot be taken decides the failure.
    Call both("ordered", json::object());
    ASSERT_TRUE(dispatch_command(table, app, both.call, queue.spawner()));
    EXPECT_EQ(both.answer->text, "invalid args `id` for command `ordered`: command ordered "
                                 "missing required key id");
    Call state("ordered", json{{"id", 1}});
    ASSERT_TRUE(dispatch_command(table, app, state.call, queue.spawner()));
    EXPECT_EQ(state.answer->text.rfind("state not managed for field `history`", 0), 0u);
}

} // namespace
} // namespace quorvel::testing
