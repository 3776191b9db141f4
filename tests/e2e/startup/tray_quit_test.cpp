// Quit from the tray menu, clicked over dbusmenu as a desktop's tray host does.
#include "tests/e2e/startup/startup_desktop.h"
#include "tests/e2e/startup/tray_host.h"
#include "tests/support/x11/input_devices.h"

#include <csignal>

namespace quorvel::test {
namespace {

TEST(Startup, QuitInTheTrayMenuExitsWithCodeZero) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json") << R"({"ui_language": "en"})";
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    EXPECT_EQ(master_devices(desktop.display(), "quorvel keyboard").size(), 1u);

    TrayHost host(desktop.bus());
    ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
    const int quit = host.wait_for_entry("Quit", 10s);
    ASSERT_GE(quit, 0);
    host.click(quit);
    EXPECT_TRUE(exited_with(app.wait(15s), 0)) << app.stderr_text();
    // The typing keyboard of its own leaves the X server with the program.
    EXPECT_TRUE(master_devices(desktop.display(), "quorvel keyboard").empty());
}

// The tray icon's file, in one fixed place of the user's runtime folder.
fs::path icon_file(const Desktop& desktop) {
    return desktop.runtime() / "com.quorvel.app-tray-main.png";
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Quit and the three signals that end the program in order leave nothing in its temp
// folder, nor the tray icon's file.
TEST(Startup, EveryOrderlyEndLeavesNothingBehindInTheTempFolder) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json") << R"({"ui_language": "en"})";
    struct End {
        const char* name;
        int signal; // 0: Quit in the tray menu
    };
    for (const End& end :
         {End{"Quit", 0}, End{"SIGTERM", SIGTERM}, End{"SIGINT", SIGINT}, End{"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(end.name);
        fs::remove(desktop.log_file());
        ChildProcess app = desktop.start(end.name);
        ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
        EXPECT_TRUE(fs::is_regular_file(icon_file(desktop)));
        if (end.signal == 0) {
            TrayHost host(desktop.bus());
            ASSERT_TRUE(wait_until([&] { return host.attach(app.pid()); }, 10s));
            const int quit = host.wait_for_entry("Quit", 10s);
            ASSERT_GE(quit, 0);
            host.click(quit);
        } else {
            ASSERT_EQ(::kill(app.pid(), end.signal), 0);
        }
        EXPECT_TRUE(exited_with(app.wait(15s), 0)) << app.stderr_text();
        EXPECT_EQ(names_in(desktop.temp()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(icon_file(desktop)));
    }
}

// A run that is killed leaves its icon file; the next start writes the same file again,
// so crashes never gather one file each.
TEST(Startup, KilledRunsLeaveOneIconFileThatTheNextStartRewrites) {
    Desktop desktop;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        fs::remove(desktop.log_file());
        ChildProcess app = desktop.start("killed-" + std::to_string(run));
        ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
        ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
        ASSERT_TRUE(app.wait(15s));
        EXPECT_TRUE(fs::is_regular_file(icon_file(desktop)));
    }
    const auto icons =
        std::count_if(fs::directory_iterator(desktop.runtime()), fs::directory_iterator(),
                      [](const fs::directory_entry& e) { return e.path().extension() == ".png"; });
    EXPECT_EQ(icons, 1);
    EXPECT_EQ(names_in(desktop.temp()), std::vector<std::string>{});

    fs::remove(desktop.log_file());
    ChildProcess app = desktop.start("last");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_TRUE(exited_with(app.wait(15s), 0)) << app.stderr_text();
    EXPECT_FALSE(fs::exists(icon_file(desktop)));
}

} // namespace
} // namespace quorvel::test
