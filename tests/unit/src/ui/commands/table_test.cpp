// The program's table: its 25 names in order, where each body runs, and an answer for each.
#include "src/ui/commands/table.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "src/ui/update_schedule.h"

#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvel::testing {
namespace {

using nlohmann::json;
using CommandTable = CommandsTest;

constexpr auto MAIN = CommandRuns::MainThread;
constexpr auto OWN = CommandRuns::OwnThread;

const std::pair<const char*, CommandRuns> COMMANDS[] = {
    {"get_history", MAIN},           {"clear_history", MAIN},
    {"delete_history_entry", MAIN},  {"retry_transcription", OWN},
    {"clear_all_data", OWN},         {"get_settings", MAIN},
    {"save_settings", MAIN},         {"pause_shortcut", MAIN},
    {"resume_shortcut", MAIN},       {"get_ui_language", MAIN},
    {"set_ui_language", MAIN},       {"open_web_window", MAIN},
    {"close_web_window_cmd", MAIN},  {"check_microphone", MAIN},
    {"request_microphone", MAIN},    {"check_accessibility", MAIN},
    {"request_accessibility", MAIN}, {"initialize_key_simulator", MAIN},
    {"is_x11_only_desktop", MAIN},   {"request_autostart", MAIN},
    {"get_launch_at_login", MAIN},   {"set_launch_at_login", MAIN},
    {"save_overlay_position", MAIN}, {"restart_to_update", MAIN},
    {"check_for_update", OWN},
};

TEST_F(CommandTable, HoldsTheTwentyFiveNamesWithWhereEachRuns) {
    ASSERT_EQ(command_table().size(), std::size(COMMANDS));
    for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
        EXPECT_EQ(command_table()[i].name, COMMANDS[i].first);
        EXPECT_EQ(command_table()[i].runs, COMMANDS[i].second) << COMMANDS[i].first;
    }
}

TEST_F(CommandTable, EveryCommandIsHandledAndAnswered) {
    manage_history();
    UpdaterFacility updates;
    updates.obtain = [] {
        return Result<UpdateClient>(std::unexpected(Error("offline")));
    };
    updates.emit = [](std::string_view, const json&) {
    };
    app.manage(std::make_shared<UpdaterFacility>(updates));
    app.manage(std::make_shared<UpdateState>());
    for (const auto& [name, runs] : COMMANDS) {
        EXPECT_NE(dispatch(app, name, json{{"id", 1}, {"x", 1}, {"y", 2}}).text, "not handled");
    }
}

} // namespace
} // namespace quorvel::testing
