#include "src/ui/commands/dispatcher.h"
#include "tests/support/common/temp_home.h"

#include "shell/autostart.h"
#include "shell/internal.h"
#include "shell/single_instance.h"
#include "src/data/data_dir.h"
#include "src/data/history.h"
#include "src/data/settings.h"
#include "src/transcribe/endpoints.h"
#include "src/ui/commands/ports.h"
#include "src/ui/update_schedule.h"
#include "src/ui/web_shortcut.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path g_home;

struct Answer {
    bool answered = false;
    bool ok = false;
    std::string text;
};

// One call with a responder that records its answer.
struct Call {
    std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    shell::CommandCall call;

    Call(std::string name, json args, bool raw = false)
        : call{std::move(name), std::move(args), raw, "main",
               shell::Responder([a = answer](bool ok, std::string text) {
                   a->answered = true;
                   a->ok = ok;
                   a->text = std::move(text);
               })} {}
};

shell::App headless_app() {
    return shell::AppAccess::make(std::make_shared<shell::AppShared>());
}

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

class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(g_home / ".quorvel");
        app = headless_app();
        manage_idle_ports();
    }

    Answer dispatch(const std::string& name, json args = json::object(), bool raw = false) {
        Call c(name, std::move(args), raw);
        EXPECT_TRUE(dispatch_command(app, c.call, queue.spawner())) << name;
        queue.run_all();
        EXPECT_TRUE(c.answer->answered) << name;
        return *c.answer;
    }

    // No display, no devices, no network: every outside effect goes nowhere.
    static CommandPorts idle_ports() {
        CommandPorts ports;
        ports.change_dictation_shortcut = [](const shell::App&, const std::string&,
                                             const AppSettings&) {
        };
        ports.register_dictation_shortcut = [](const shell::App&, const AppSettings&) {
        };
        ports.set_ptt_key = [](std::string_view) {
        };
        ports.unregister_shortcut = [](const shell::Shortcut&) -> Status {
            return {};
        };
        ports.emit = [](std::string_view, const json&) {
        };
        ports.audio_host = [] {
            return std::shared_ptr<platform::audio::Host>();
        };
        ports.sleep = [](std::chrono::milliseconds) {
        };
        ports.create_key_simulator = [] {
            return Result<std::unique_ptr<platform::KeySimulator>>(std::unexpected(Error("none")));
        };
        ports.data_dir = [] {
            return resolve_data_dir();
        };
        ports.monitor = platform::fake_monitor_query(std::nullopt);
        ports.access_token = platform::fixed_token_source(std::nullopt);
        ports.transcribe.random_bytes = platform::fixed_random_bytes({0});
        return ports;
    }

    void manage_idle_ports() {
        app.manage(std::make_shared<CommandPorts>(idle_ports()));
        WebPagePorts web;
        web.register_shortcut = [](const shell::Shortcut&, shell::ShortcutHandler) -> Status {
            return {};
        };
        web.unregister_shortcut = [](const shell::Shortcut&) -> Status {
            return {};
        };
        web.open_url = [](std::string_view) -> Status {
            return {};
        };
        web.now_ms = [] {
            return std::uint64_t{1};
        };
        app.manage(std::make_shared<WebPagePorts>(web));
    }

    void manage_history() {
        auto clock = [t = std::make_shared<int64_t>(1'700'000'000)] {
            return (*t)++;
        };
        auto history = HistoryManager::open(g_home / ".quorvel", clock);
        ASSERT_TRUE(history) << history.error().text();
        store = *history;
        app.manage(store);
    }

    shell::App app = headless_app();
    QueuedSpawner queue;
    std::shared_ptr<HistoryManager> store;
};

const char* const COMMANDS[] = {
    "get_history",           "clear_history",         "delete_history_entry",
    "retry_transcription",   "clear_all_data",        "get_settings",
    "save_settings",         "pause_shortcut",        "resume_shortcut",
    "get_ui_language",       "set_ui_language",       "open_web_window",
    "close_web_window_cmd",  "check_microphone",      "request_microphone",
    "check_accessibility",   "request_accessibility", "initialize_key_simulator",
    "request_autostart",     "get_launch_at_login",   "set_launch_at_login",
    "save_overlay_position", "restart_to_update",     "check_for_update",
};

TEST_F(Dispatcher, TableHoldsTheTwentyFourNames) {
    ASSERT_EQ(command_table().size(), std::size(COMMANDS));
    for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
        EXPECT_EQ(command_table()[i].name, COMMANDS[i]);
    }
    for (const char* name : {"retry_transcription", "clear_all_data", "check_for_update"}) {
        auto it = std::find_if(command_table().begin(), command_table().end(),
                               [&](const CommandSpec& s) { return s.name == name; });
        EXPECT_EQ(it->runs, CommandRuns::RunTime) << name;
    }
}

TEST_F(Dispatcher, UnknownNamesAreLeftUnanswered) {
    for (const char* name : {"Get_settings", "get_settings ", " get_settings", "", "GET_HISTORY",
                             "plugin:window|set_size", "get-settings"}) {
        Call c(name, json::object());
        EXPECT_FALSE(dispatch_command(app, c.call, queue.spawner())) << '"' << name << '"';
        EXPECT_TRUE(queue.jobs.empty());
        EXPECT_FALSE(c.answer->answered);
    }
}

TEST_F(Dispatcher, EveryCommandOfTheTableIsHandledAndAnsweredOnce) {
    manage_history();
    UpdaterFacility updates;
    updates.obtain = [] {
        return Result<UpdateClient>(std::unexpected(Error("offline")));
    };
    updates.emit = [](std::string_view, const json&) {
    };
    app.manage(std::make_shared<UpdaterFacility>(updates));
    app.manage(std::make_shared<UpdateState>());
    for (const char* name : COMMANDS) {
        auto answer = dispatch(name, json{{"id", 1}, {"x", 1}, {"y", 2}});
        (void)answer;
    }
}

struct ArgCase {
    const char* command;
    const char* args; // JSON text
    bool ok;
    const char* text; // the reply or the rejection text
};

TEST_F(Dispatcher, ArgumentsAreTakenOrRefusedWithTheirTexts) {
    manage_history();
    app.manage(std::make_shared<shell::AutostartManager>(
        g_home / "autostart" / "com.quorvel.app.desktop", "Quorvel", "/bin/true"));
    const ArgCase cases[] = {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        auto answer = dispatch(c.command, json::parse(c.args));
        EXPECT_EQ(answer.ok, c.ok);
        EXPECT_EQ(answer.text, c.text);
    }
    // A refused enabled never reached the start-at-login state.
    EXPECT_FALSE(fs::exists(g_home / "autostart"));
}

TEST_F(Dispatcher, ExtraKeysBesideSettingsAreIgnored) {
    auto answer = dispatch("save_settings", json{{"settings", json::object()}, {"extra", 1}});
    // The arguments were taken: whatever the body says, it is not an argument failure.
    EXPECT_EQ(answer.text.find("invalid args"), std::string::npos) << answer.text;
}

TEST_F(Dispatcher, BytesPayloadFailsCommandsThatNeedANamedValue) {
    manage_history();
    auto answer = dispatch("delete_history_entry", json::object(), true);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              "invalid args `id` for command `delete_history_entry`: command "
              "delete_history_entry expected a value for key id but the IPC call used a bytes "
              "payload");
    // A command without named values does not care.
    EXPECT_EQ(dispatch("check_accessibility", json::object(), true).text, "true");
}

TEST_F(Dispatcher, MissingStateIsRefusedBeforeAnyNamedValue) {
    const std::string history_text =
        "state not managed for field `history` on command `{}`. You must call `.manage()` "
        "before using this command";
    for (const char* name : {"get_history", "clear_history", "delete_history_entry",
                             "retry_transcription", "clear_all_data"}) {
        auto answer = dispatch(name, json::object());
        EXPECT_FALSE(answer.ok);
        std::string expected = history_text;
        expected.replace(expected.find("{}"), 2, name);
        EXPECT_EQ(answer.text, expected);
    }
    auto manager = dispatch("set_launch_at_login", json::object());
    EXPECT_EQ(manager.text, "state not managed for field `manager` on command "
                            "`set_launch_at_login`. You must call `.manage()` before using this "
                            "command");
}

TEST_F(Dispatcher, HistoryCommandsWorkOnTheStore) {
    manage_history();
    ASSERT_TRUE(store->add("first", "official-asr", 1200, std::nullopt));
    auto second = store->add("second \"quoted\"", "official-polish", std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    auto list = json::parse(dispatch("get_history").text);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["text"], "second \"quoted\"");
    EXPECT_EQ(list[1]["duration_ms"], 1200);
    EXPECT_EQ(dispatch("delete_history_entry", json{{"id", second->id}}).text, "null");
    EXPECT_EQ(json::parse(dispatch("get_history").text).size(), 1u);
    EXPECT_EQ(dispatch("clear_history").text, "null");
    EXPECT_EQ(dispatch("get_history").text, "[]");
}

TEST_F(Dispatcher, GetSettingsRepliesTheFileOrTheDefaults) {
    auto defaults = dispatch("get_settings");
    EXPECT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.text, serialize_settings_compact(AppSettings::defaults()));

    AppSettings changed = AppSettings::defaults();
    changed.language = "en-us";
    changed.ui_language = "fr";
    write_settings(changed);
    EXPECT_EQ(dispatch("get_settings").text, serialize_settings_compact(changed));

    std::ofstream(resolve_data_dir() / "settings.json") << "{ not json";
    EXPECT_EQ(dispatch("get_settings").text, serialize_settings_compact(AppSettings::defaults()));
}

TEST_F(Dispatcher, AsynchronousCommandsAnswerFromTheirTask) {
    manage_history();
    Call c("clear_all_data", json::object());
    EXPECT_TRUE(dispatch_command(app, c.call, queue.spawner()));
    EXPECT_FALSE(c.answer->answered);
    ASSERT_EQ(queue.jobs.size(), 1u);
    queue.run_all();
    EXPECT_TRUE(c.answer->answered);

    // An argument failure is also answered from the task.
    Call missing("retry_transcription", json::object());
    EXPECT_TRUE(dispatch_command(app, missing.call, queue.spawner()));
    EXPECT_FALSE(missing.answer->answered);
    queue.run_all();
    EXPECT_EQ(missing.answer->text,
              "invalid args `id` for command `retry_transcription`: command retry_transcription "
              "missing required key id");
}

TEST_F(Dispatcher, ArgumentsReachTheBodyInTableOrder) {
    std::optional<CommandArgs> seen;
    std::vector<CommandSpec> table{
        {"position",
         CommandRuns::EventLoop,
         {app_arg(), named_arg(CommandArg::Kind::X), named_arg(CommandArg::Kind::Y)},
         [&](const CommandArgs& args) -> Result<std::string> {
             seen = args;
             return std::string("null");
         }},
        {"ordered",
         CommandRuns::EventLoop,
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

// ---- asynchronous commands on the command pool ------------------------------------------

using namespace std::chrono_literals;

// Answers that arrive on the pool's threads, by call number.
class Answers {
public:
    shell::CommandCall call(const std::string& name, json args, int number) {
        return {name, std::move(args), false, "main",
                shell::Responder([this, number](bool ok, std::string text) {
                    std::lock_guard lock(m_mutex);
                    m_answers[number] = {ok, std::move(text)};
                    m_changed.notify_all();
                })};
    }
    bool wait_for(std::size_t count, std::chrono::milliseconds limit = 10s) {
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
    bool wait_arrived(int count, std::chrono::milliseconds limit = 10s) {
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

// Whether any of `threads` still runs in this process.
bool any_running(const std::set<pid_t>& threads) {
    for (const pid_t tid : threads) {
        if (fs::exists("/proc/self/task/" + std::to_string(tid))) {
            return true;
        }
    }
    return false;
}

// A page that makes 100 asynchronous calls at once: 4 run at a time, on 4 threads, 32 wait
// their turn and are answered in due course, and the rest are refused at once with a text
// that names the command. Once all have ended, the pool's threads are gone.
TEST_F(Dispatcher, AsynchronousCallsAtOnceStayWithinThePoolAndEachIsAnswered) {
    Gate gate;
    const std::vector<CommandSpec> table = {
        {"slow", CommandRuns::RunTime, {}, [&](const CommandArgs&) -> Result<std::string> {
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

// A second retry of a row whose retry still runs is refused before it reads or asks
// anything; another row's retry runs beside it, and the row can be retried again once its
// retry has ended.
TEST_F(Dispatcher, SecondRetryOfARowWhileItsRetryRunsIsRefused) {
    Gate gate;
    app = headless_app();
    CommandPorts ports = idle_ports();
    ports.access_token = [&gate]() -> Result<std::optional<std::string>> {
        gate.pass();
        return std::optional<std::string>();
    };
    app.manage(std::make_shared<CommandPorts>(ports));
    manage_history();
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
    const std::pair<bool, std::string> no_token(false, NO_ACCESS_TOKEN_TEXT);
    EXPECT_EQ(answers.all().at(0), no_token);
    EXPECT_EQ(answers.all().at(2), no_token);
    retry(first->id, 3);
    ASSERT_TRUE(answers.wait_for(4));
    EXPECT_EQ(answers.all().at(3), no_token);
    EXPECT_EQ(gate.arrived(), 3);
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    // The home folder is read once per process, so it is set before anything asks for it.
    quorvel::test::TempHome home("quorvel-commands");
    quorvel::g_home = home.path();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
