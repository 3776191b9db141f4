// The settings page's commands over scripted ports and the settings file in the temp HOME:
// the record and its follow-ups, the capture pause, the interface language, the web page.
#include "src/ui/commands/settings.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "src/data/data_dir.h"
#include "src/data/settings.h"
#include "tests/support/common/log_capture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using SettingsCommands = CommandsTest;

json settings_json(const AppSettings& settings) {
    return json::parse(serialize_settings_compact(settings));
}

TEST_F(SettingsCommands, GetSettingsRepliesTheFileOrTheDefaults) {
    auto defaults = dispatch(app, "get_settings");
    EXPECT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.text, serialize_settings_compact(AppSettings::defaults()));

    AppSettings changed = AppSettings::defaults();
    changed.language = "en-us";
    changed.ui_language = "fr";
    write_settings(changed);
    EXPECT_EQ(dispatch(app, "get_settings").text, serialize_settings_compact(changed));

    std::ofstream(resolve_data_dir() / "settings.json") << "{ not json";
    EXPECT_EQ(dispatch(app, "get_settings").text,
              serialize_settings_compact(AppSettings::defaults()));
}

TEST_F(SettingsCommands, SaveSettingsWithTheStoredRecordRewritesItAndRunsNoFollowUp) {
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

TEST_F(SettingsCommands, SaveSettingsReRegistersDictationThenPushToTalkThenWebShortcut) {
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

TEST_F(SettingsCommands, SaveSettingsKeepsTheStoredOverlayPlaceAndLaunchAtLogin) {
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

TEST_F(SettingsCommands, SaveSettingsOverAnUnreadableFileComparesWithTheDefaults) {
    fs::create_directories(resolve_data_dir());
    std::ofstream(resolve_data_dir() / "settings.json") << "{ broken";
    AppSettings received = AppSettings::defaults();
    received.shortcut = "Ctrl+Alt+D";
    EXPECT_TRUE(dispatch(app, "save_settings", {{"settings", settings_json(received)}}).ok);
    EXPECT_EQ(calls->take(), std::vector<std::string>{"change_dictation  -> Ctrl+Alt+D"});
    EXPECT_EQ(load_settings(), received);
}

TEST_F(SettingsCommands, PauseUnregistersBothShortcutsAndResumeRegistersThemAgain) {
    test::LogCapture log;
    AppSettings stored = AppSettings::defaults();
    stored.shortcut = "Ctrl+Alt+D";
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "pause_shortcut").text, "null");
    EXPECT_TRUE(SHORTCUTS_PAUSED.load());
    EXPECT_EQ(calls->take(),
              (std::vector<std::string>{"unregister Ctrl+Alt+D", "unregister Ctrl+Shift+B"}));
    EXPECT_EQ(log.count("INFO quorvel_lib::commands: Shortcuts paused for capture"), 1);

    EXPECT_EQ(dispatch(app, "resume_shortcut").text, "null");
    EXPECT_FALSE(SHORTCUTS_PAUSED.load());
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"register_dictation Ctrl+Alt+D",
                                                       "web_register Ctrl+Shift+B"}));
    EXPECT_EQ(log.count("INFO quorvel_lib::commands: Shortcuts resumed"), 1);

    // Texts that do not parse are skipped without a word.
    stored.shortcut = "Ctrl+Nonsense";
    stored.web_shortcut.clear();
    write_settings(stored);
    EXPECT_EQ(dispatch(app, "pause_shortcut").text, "null");
    EXPECT_TRUE(calls->take().empty());
}

TEST_F(SettingsCommands, SetUiLanguageStoresTheCodeAsGivenAndTellsThePages) {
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

TEST_F(SettingsCommands, OpenWebWindowOpensTheStoredPageOrTheDefault) {
    test::LogCapture log;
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
    EXPECT_EQ(log.count("INFO quorvel_lib::web_window: Opened in system browser: "
                        "https://example.org/chat?q=1"),
              1);
}

} // namespace
} // namespace quorvel::testing
