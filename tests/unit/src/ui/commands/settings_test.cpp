#include "tests/unit/src/ui/fixture.h"

#include "platform/audio/audio_fake.h"
#include "platform/log/log.h"
#include "shell/autostart.h"
#include "src/data/history.h"
#include "src/data/settings.h"
#include "src/dictation/keystrokes.h"
#include "src/dictation/push_to_talk.h"
#include "src/dictation/recorder.h"
#include "src/ui/update_schedule.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct LogLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    log::ScopedObserver observer{
        [this](log::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.push_back(std::string(log::level_word(level)) + " " + std::string(target) + " " +
                            std::string(message));
        }};
    bool has(const std::string& line) {
        std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

class Bodies : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(g_home / ".quorvel");
        fs::remove_all(g_home / ".config");
        SHORTCUTS_PAUSED.store(false);
        app.manage(std::make_shared<CommandPorts>(logging_ports(calls)));
        app.manage(std::make_shared<WebPagePorts>(logging_web_ports(calls, now)));
    }
    void TearDown() override { SHORTCUTS_PAUSED.store(false); }

    std::shared_ptr<HistoryManager> manage_history() {
        auto history = HistoryManager::open(g_home / ".quorvel");
        EXPECT_TRUE(history) << history.error().text();
        app.manage(*history);
        return *history;
    }

    shell::App app = headless_app();
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(1'000'000);
};

json settings_json(const AppSettings& settings) {
    return json::parse(serialize_settings_compact(settings));
}

TEST_F(Bodies, SaveSettingsWithTheStoredRecordRewritesItAndRunsNoFollowUp) {
    AppSettings stored = AppSettings::defaults();
    stored.shortcut = "Ctrl+Alt+D";
    // Stored compactly, so the rewrite shows in the file.
    fs::create_directories(resolve_data_dir());
    std::ofstream(resolve_data_dir() / "settings.json") << serialize_settings_compact(stored);
    auto answer = dispatch(app, "save_settings", {{"settings", settings_json(stored)}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "null");
    EXPECT_TRUE(calls->take().empty());
    std::ifstream in(resolve_data_dir() / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, serialize_settings_pretty(stored));
}

TEST_F(Bodies, SaveSettingsReRegistersDictationThenPushToTalkThenWebShortcut) {
    AppSettings stored = AppSettings::defaults();
    stored.shortcut = "Ctrl+Alt+D";
    write_settings(stored);
    AppSettings received = stored;
    received.shortcut = "Ctrl+Alt+E";
    received.ptt_key = "RightAlt";
    received.web_shortcut = "Alt+W";
    received.sound_enabled = true;
    EXPECT_TRUE(dispatch(app, "save_settings", {{"settings", settings_json(received)}}).ok);
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"change_dictation Ctrl+Alt+D -> Ctrl+Alt+E", "ptt RightAlt",
                                        "web_unregister Ctrl+Shift+B", "web_register Alt+W"}));
    EXPECT_EQ(load_settings(), received);

    // Emptying the web shortcut unregisters the old one and registers nothing.
    AppSettings cleared = received;
    cleared.web_shortcut.clear();
    EXPECT_TRUE(dispatch(app, "save_settings", {{"settings", settings_json(cleared)}}).ok);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"web_unregister Alt+W"});
}

TEST_F(Bodies, SaveSettingsKeepsTheStoredOverlayPlaceAndLaunchAtLogin) {
    AppSettings stored = AppSettings::defaults();
    stored.overlay_rx = 0.25;
    stored.overlay_ry = 0.75;
    stored.launch_at_login = true;
    write_settings(stored);
    // A page that read the settings before the overlay moved and autostart was enabled.
    AppSettings stale = AppSettings::defaults();
    stale.language = "en-us";
    EXPECT_TRUE(dispatch(app, "save_settings", {{"settings", settings_json(stale)}}).ok);
    AppSettings expected = stale;
    expected.overlay_rx = 0.25;
    expected.overlay_ry = 0.75;
    expected.launch_at_login = true;
    EXPECT_EQ(load_settings(), expected);
}

TEST_F(Bodies, SaveSettingsOverAnUnreadableFileComparesWithTheDefaults) {
    fs::create_directories(resolve_data_dir());
    std::ofstream(resolve_data_dir() / "settings.json") << "{ broken";
    AppSettings received = AppSettings::defaults();
    received.shortcut = "Ctrl+Alt+D";
    EXPECT_TRUE(dispatch(app, "save_settings", {{"settings", settings_json(received)}}).ok);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"change_dictation  -> Ctrl+Alt+D"});
    EXPECT_EQ(load_settings(), received);
}

TEST_F(Bodies, PauseUnregistersBothShortcutsAndResumeRegistersThemAgain) {
    LogLines log_lines;
    AppSettings stored = AppSettings::defaults();
    stored.shortcut = "Ctrl+Alt+D";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "pause_shortcut").text, "null");
    EXPECT_TRUE(SHORTCUTS_PAUSED.load());
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"unregister Ctrl+Alt+D", "unregister Ctrl+Shift+B"}));
    EXPECT_TRUE(log_lines.has("INFO quorvel_lib::commands Shortcuts paused for capture"));

    EXPECT_EQ(dispatch(app, "resume_shortcut").text, "null");
    EXPECT_FALSE(SHORTCUTS_PAUSED.load());
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"register_dictation Ctrl+Alt+D",
                                                       "web_register Ctrl+Shift+B"}));
    EXPECT_TRUE(log_lines.has("INFO quorvel_lib::commands Shortcuts resumed"));

    // Texts that do not parse are skipped without a word.
    stored.shortcut = "Ctrl+Nonsense";
    stored.web_shortcut.clear();
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "pause_shortcut").text, "null");
    EXPECT_TRUE(calls->take().empty());
}

TEST_F(Bodies, SetUiLanguageStoresTheCodeAsGivenAndTellsThePages) {
    AppSettings stored = AppSettings::defaults();
    stored.language = "en-us";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "set_ui_language", {{"language", "fr"}}).text, "null");
    EXPECT_EQ(calls->take(), std::vector<std::string>{"emit ui-language-changed \"fr\""});
    EXPECT_EQ(dispatch(app, "get_ui_language").text, "\"fr\"");
    AppSettings expected = stored;
    expected.ui_language = "fr";
    EXPECT_EQ(load_settings(), expected);
}

TEST_F(Bodies, LogExtensionRule) {
    const std::pair<const char*, bool> cases[] = {
        {"old.log", true}, {"a.b.log", true}, {"..log", true},
        {"x.LOG", false},  {".log", false},   {"log", false},
        {"x.log.", false}, {"x.logs", false}, {"quorvel.log", true},
    };
    for (auto [name, expected] : cases) {
        EXPECT_EQ(has_log_extension(name), expected) << name;
    }
}

TEST_F(Bodies, ClearAllDataRemovesRowsRecordingsAndLogFilesOfTheDataFolderOnly) {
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

TEST_F(Bodies, ClearAllDataStopsAtAFailingStore) {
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

TEST_F(Bodies, RetryRunsThePipelineToItsAnswer) {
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

struct MicCase {
    const char* name;
    platform::audio::FakeInputPlan plan;
    bool check;
    bool request;
};

TEST_F(Bodies, MicrophoneCheckAndRequestFollowTheDevice) {
    using platform::audio::FakeInputPlan;
    auto plan = [](auto change) {
        FakeInputPlan p;
        p.config = {44100, 2, platform::audio::SampleFormat::I16};
        p.samples = std::vector<float>(4096, 0.0f);
        p.loop = true;
        p.speed = 1.0;
        change(p);
        return p;
    };
    const MicCase cases[] = {
        {"device", plan([](FakeInputPlan&) {}), true, true},
        {"no device", plan([](FakeInputPlan& p) { p.present = false; }), false, false},
        {"no config", plan([](FakeInputPlan& p) { p.config_error = "busy"; }), false, false},
        {"cannot build", plan([](FakeInputPlan& p) { p.build_error = "denied"; }), true, false},
        {"cannot start", plan([](FakeInputPlan& p) { p.start_error = "stuck"; }), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host =
            std::make_shared<platform::audio::FakeHost>(c.plan, platform::audio::FakeOutputPlan{});
        auto ports = std::make_shared<CommandPorts>(logging_ports(calls));
        ports->audio_host = [host] {
            return host;
        };
        int open_while_waiting = -1;
        ports->sleep = [&](std::chrono::milliseconds d) {
            calls->add("sleep " + std::to_string(d.count()));
            open_while_waiting = host->observed().open_streams;
        };
        shell::App local = headless_app();
        local.manage(ports);
        EXPECT_EQ(dispatch(local, "check_microphone").text, c.check ? "true" : "false");
        EXPECT_TRUE(host->observed().input_streams_built.empty());
        EXPECT_EQ(dispatch(local, "request_microphone").text, c.request ? "true" : "false");
        if (c.request) {
            EXPECT_EQ(calls->take(), std::vector<std::string>{"sleep 200"});
            EXPECT_EQ(open_while_waiting, 1);
            ASSERT_EQ(host->observed().input_streams_built.size(), 1u);
            EXPECT_EQ(
                host->observed().input_streams_built[0],
                (platform::audio::StreamConfig{44100, 2, platform::audio::SampleFormat::F32}));
        } else {
            EXPECT_TRUE(calls->take().empty()); // no 200 ms wait
        }
        EXPECT_TRUE(host->wait_streams_closed(std::chrono::milliseconds(5000)));
    }
}

class RecordingSimulator : public platform::KeySimulator {
public:
    Status key(platform::NamedKey, platform::Direction) override { return {}; }
    Status click_char(char32_t) override { return {}; }
    Status click_raw(std::uint16_t) override { return {}; }
};

TEST_F(Bodies, KeySimulatorIsCreatedOnceAndAFailureRegistersNothing) {
    auto ports = std::make_shared<CommandPorts>(logging_ports(calls));
    auto created = std::make_shared<int>(0);
    auto fail_next = std::make_shared<bool>(true);
    ports->create_key_simulator = [created,
                                   fail_next]() -> Result<std::unique_ptr<platform::KeySimulator>> {
        if (*fail_next) {
            return std::unexpected(Error("Can't open display"));
        }
        ++*created;
        return std::make_unique<RecordingSimulator>();
    };
    shell::App local = headless_app();
    local.manage(ports);
    auto failed = dispatch(local, "initialize_key_simulator");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.text, "Can't open display");
    EXPECT_FALSE(local.state<KeySimulatorState>());

    *fail_next = false;
    EXPECT_EQ(dispatch(local, "initialize_key_simulator").text, "null");
    auto first = local.state<KeySimulatorState>();
    ASSERT_TRUE(first);
    EXPECT_EQ(dispatch(local, "initialize_key_simulator").text, "null");
    EXPECT_EQ(*created, 1);
    EXPECT_EQ(local.state<KeySimulatorState>(), first);
}

TEST_F(Bodies, StartAtLoginFollowsTheManagerAndRecordsOnlySuccess) {
    const fs::path entry = g_home / ".config" / "autostart" / "com.quorvel.app.desktop";
    app.manage(std::make_shared<shell::AutostartManager>(entry, "Quorvel", "/usr/bin/quorvel"));
    EXPECT_EQ(dispatch(app, "get_launch_at_login").text, "false");
    EXPECT_EQ(dispatch(app, "request_autostart").text, "true");
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(load_settings().launch_at_login);
    EXPECT_EQ(dispatch(app, "get_launch_at_login").text, "true");

    EXPECT_EQ(dispatch(app, "set_launch_at_login", {{"enabled", false}}).text, "null");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(load_settings().launch_at_login);

    // The answer is the manager's, not the file's.
    update_settings([](AppSettings& s) { s.launch_at_login = true; });
    EXPECT_EQ(dispatch(app, "get_launch_at_login").text, "false");
    update_settings([](AppSettings& s) { s.launch_at_login = false; });

    // A manager whose folder cannot be made (a file lies in its way) refuses.
    std::ofstream(g_home / "blocker") << "x";
    shell::App refused = headless_app();
    refused.manage(std::make_shared<shell::AutostartManager>(
        g_home / "blocker" / "autostart" / "q.desktop", "Quorvel", "/usr/bin/quorvel"));
    auto request = dispatch(refused, "request_autostart");
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(request.text.rfind("Failed to create the autostart folder", 0), 0u) << request.text;
    auto set = dispatch(refused, "set_launch_at_login", {{"enabled", true}});
    EXPECT_FALSE(set.ok);
    EXPECT_FALSE(load_settings().launch_at_login);
}

TEST_F(Bodies, OpenWebWindowOpensTheStoredPageOrTheDefault) {
    LogLines log_lines;
    EXPECT_EQ(dispatch(app, "open_web_window").text, "null");
    AppSettings stored = AppSettings::defaults();
    stored.web_url = "";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "open_web_window").text, "null");
    stored.web_url = "https://example.org/chat?q=1";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "open_web_window").text, "null");
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"open " + std::string(default_web_url()),
                                                       "open " + std::string(default_web_url()),
                                                       "open https://example.org/chat?q=1"}));
    EXPECT_TRUE(log_lines.has(
        "INFO quorvel_lib::web_window Opened in system browser: https://example.org/chat?q=1"));
}

} // namespace
} // namespace quorvel::testing
