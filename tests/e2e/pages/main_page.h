// A fixture for tests of the main page: the program's main window, opened once per
// process and loaded afresh for each fixture, with the program's default answers.
#pragma once

#include "tests/e2e/pages/page_host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::test {

// The page's background polls (every 2 s while start at login is off), left out when a
// test compares the calls its own actions made.
inline const std::vector<std::string> POLLS = {"get_launch_at_login", "check_microphone",
                                               "check_accessibility"};

// The default settings with English as the interface language.
json english_settings();

// One history row as get_history sends it.
json history_row(int id, const std::string& text, double timestamp, json duration_ms = nullptr,
                 json audio_path = nullptr);

class MainPageTest : public ::testing::Test {
protected:
    // Each fixture starts on a freshly loaded page, in English.
    static void SetUpTestSuite() { fresh_main_page(); }
    // Standing answers back to the defaults, the history view shown, no calls recorded.
    void SetUp() override;
    // No script error and no unhandled rejection on the page meanwhile.
    void TearDown() override;

    // Loads the page afresh with `settings` as the stored record.
    static void fresh_main_page(const json& settings = english_settings());
    // The stored record the fixture's page was loaded with.
    static const json& stored_settings();
    static Page& page();
    static ScriptedNative& native() { return PAGES->native(); }

    // Shows a view through the tray's event, as the tray menu does.
    static void show_view(const std::string& view);
    // get_history answers `rows`, and history-updated makes the page ask.
    static void show_rows(const std::vector<json>& rows);
    // The texts of the rows shown, top to bottom.
    static std::vector<std::string> row_texts();
    // Waits until an element whose whole text is `text` is on the page.
    static bool shows(const std::string& text, std::chrono::milliseconds timeout = 5s);
};

} // namespace quorvel::test
