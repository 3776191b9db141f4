// The real quorvel binary under a private Xvfb and session bus, with a temp HOME and
// runtime folder per test: first start, second start, close handling, window hints, log
// rotation, and a log file that cannot be opened.
#include "tests/e2e/startup/startup_desktop.h"

#include <regex>

namespace quorvel::test {
namespace {

// The main window once it is mapped (or once unmapped, with `mapped` false); nothing when
// it does not come to that within 10 s.
std::optional<XProbe::TopLevel> wait_for_main_window(XProbe& probe, bool mapped = true) {
    std::optional<XProbe::TopLevel> main;
    const bool reached = wait_until(
        [&] {
            main = main_window(probe);
            return main && main->mapped == mapped;
        },
        10s);
    return reached ? main : std::nullopt;
}

TEST(Startup, FirstStartCreatesTheDataFolderLogsAndShowsNoWindow) {
    Desktop desktop;
    ChildProcess app = desktop.start("first");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    EXPECT_TRUE(fs::is_directory(desktop.data_dir() / "logs"));
    EXPECT_TRUE(fs::exists(desktop.data_dir() / "history.db"));
    // The line ends right after the blank behind the colon.
    const std::string log = read_file(desktop.log_file());
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex(
            R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[quorvel_lib\]\[INFO\] Quorvel started\. Shortcut: \n)")))
        << log;
    EXPECT_NE(app.stdout_text().find("Quorvel started. Shortcut: \n"), std::string::npos);

    XProbe probe = desktop.probe();
    auto main = main_window(probe);
    ASSERT_TRUE(main) << "the main window exists from the start";
    EXPECT_FALSE(main->mapped);
    for (const auto& w : probe.top_levels()) {
        EXPECT_FALSE(w.mapped && w.width > 10) << "visible window " << w.title;
    }
    EXPECT_TRUE(app.running());
    app.stop();
}

TEST(Startup, SecondStartShowsTheRunningMainWindowAndLeaves) {
    Desktop desktop;
    ChildProcess first = desktop.start("first");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << first.stderr_text();
    const auto before = listing(desktop.data_dir());

    ChildProcess second = desktop.start("second");
    EXPECT_TRUE(exited_with(second.wait(20s), 0)) << second.stderr_text();
    EXPECT_EQ(listing(desktop.data_dir()), before) << "the second start touched the data folder";
    const std::string log = read_file(desktop.log_file());
    EXPECT_EQ(log.find("Quorvel started"), log.rfind("Quorvel started")) << "a second setup ran";

    XProbe probe = desktop.probe();
    const auto main = wait_for_main_window(probe);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 420);
    EXPECT_EQ(main->height, 680);
    EXPECT_TRUE(wait_until([&] { return probe.focus() == main->id; }, 5s))
        << "focus is on " << probe.focus();
    // The page came through the application URL scheme and drew something.
    EXPECT_TRUE(wait_until([&] { return probe.distinct_colours(main->id) >= 8; }, 15s))
        << "the main window stays blank (" << probe.distinct_colours(main->id) << " colours)";
    // Only one main window: the second process made none.
    int mains = 0;
    for (const auto& w : probe.top_levels()) {
        mains += w.title == "Quorvel" ? 1 : 0;
    }
    EXPECT_EQ(mains, 1);
    EXPECT_TRUE(first.running());
    first.stop();
}

TEST(Startup, CloseHidesTheMainWindowAndTheNextShowKeepsIt) {
    Desktop desktop;
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    ChildProcess show = desktop.start("show");
    ASSERT_TRUE(exited_with(show.wait(20s), 0));
    XProbe probe = desktop.probe();
    const auto main = wait_for_main_window(probe);
    ASSERT_TRUE(main);

    // The window's hints, as a window manager reads them.
    EXPECT_EQ(probe.min_size(main->id), (std::optional<std::pair<int, int>>{{380, 400}}));
    auto motif = probe.motif_hints(main->id);
    ASSERT_TRUE(motif);
    EXPECT_EQ((*motif)[1], 1 | 16) << "all functions but maximize";
    auto state = probe.net_wm_state(main->id);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());

    probe.request_close(main->id);
    ASSERT_TRUE(wait_for_main_window(probe, false));
    EXPECT_TRUE(app.running());

    ChildProcess again = desktop.start("again");
    ASSERT_TRUE(exited_with(again.wait(20s), 0));
    const auto shown = wait_for_main_window(probe);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->id, main->id) << "the same window (and page) came back";
    app.stop();
}

TEST(Startup, OversizedLogIsBegunAnew) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir() / "logs");
    {
        std::ofstream old(desktop.log_file(), std::ios::binary);
        old << std::string(6'000'000, 'x');
    }
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    const std::string log = read_file(desktop.log_file());
    EXPECT_LT(log.size(), 1000u);
    EXPECT_EQ(log.find('x'), std::string::npos) << "old content survived";
    app.stop();
}

TEST(Startup, ALogFileThatCannotBeOpenedEndsStartUpBeforeAnyWindow) {
    Desktop desktop;
    fs::create_directories(desktop.log_file()); // a folder in the log file's place
    ChildProcess app = desktop.start("app");
    auto status = app.wait(30s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << "status " << *status;
    EXPECT_NE(app.stderr_text().find("Failed to build the application"), std::string::npos)
        << app.stderr_text();
    XProbe probe = desktop.probe();
    EXPECT_FALSE(main_window(probe).has_value());
}

} // namespace
} // namespace quorvel::test
