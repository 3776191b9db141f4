// Quit from the tray menu, clicked over dbusmenu as a desktop's tray host does.
#include "tests/e2e/startup/startup_desktop.h"
#include "tests/e2e/startup/tray_host.h"
#include "tests/support/x11/input_devices.h"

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

} // namespace
} // namespace quorvel::test
