// The start-at-login commands on a real manager whose entry lies in the temp HOME.
#include "src/ui/commands/start_at_login.h"

#include "tests/unit/src/ui/commands/commands_fixture.h"

#include "shell/autostart.h"
#include "src/data/settings.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;
using StartAtLoginCommands = CommandsTest;

TEST_F(StartAtLoginCommands, StartAtLoginFollowsTheManagerAndRecordsOnlySuccess) {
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

} // namespace
} // namespace quorvel::testing
