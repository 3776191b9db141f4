#include "tests/unit/src/ui/fixture.h"

#include "src/data/settings.h"
#include "tests/support/common/log_capture.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The lines logged since the last take, in the "LEVEL target: message" form.
std::vector<std::string> take(test::LogCapture& log) {
    auto lines = log.lines();
    log.clear();
    return lines;
}

class WebShortcut : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(g_home / ".quorvel");
        LAST_WEB_SHORTCUT_MS.store(0);
        app.manage(std::make_shared<WebPagePorts>(logging_web_ports(calls, now)));
    }

    void press_at(std::uint64_t ms) {
        *now = ms;
        handle_web_shortcut(app, shell::Shortcut{}, shell::ShortcutState::Pressed);
    }

    shell::App app = headless_app();
    std::shared_ptr<CallLog> calls = std::make_shared<CallLog>();
    std::shared_ptr<std::uint64_t> now = std::make_shared<std::uint64_t>(0);
};

TEST_F(WebShortcut, PressesWithinHalfASecondOfTheLastAcceptedOneAreIgnored) {
    const std::string open = "open " + std::string(default_web_url());
    struct Case {
        std::vector<std::uint64_t> presses;
        std::vector<std::uint64_t> opened;
    };
    const std::uint64_t t0 = 1'700'000'000'000;
    const Case cases[] = {
        {{t0, t0 + 400, t0 + 800, t0 + 1200}, {t0, t0 + 800}},
        {{t0, t0 + 500}, {t0, t0 + 500}},
        {{t0, t0 + 499}, {t0}},
        // A clock set back gives a huge unsigned difference: the press counts.
        {{t0, t0 - 10'000}, {t0, t0 - 10'000}},
    };
    for (const auto& c : cases) {
        LAST_WEB_SHORTCUT_MS.store(0);
        std::vector<std::uint64_t> opened;
        for (auto at : c.presses) {
            press_at(at);
            if (!calls->take().empty()) {
                opened.push_back(at);
            }
            // Releases never count.
            handle_web_shortcut(app, shell::Shortcut{}, shell::ShortcutState::Released);
            EXPECT_TRUE(calls->take().empty());
        }
        EXPECT_EQ(opened, c.opened);
    }
}

TEST_F(WebShortcut, OpensTheStoredAddressExactlyOrTheDefault) {
    AppSettings settings = AppSettings::defaults();
    settings.web_url = "";
    write_settings(settings);
    press_at(10'000);
    settings.web_url = "https://example.org/a b";
    write_settings(settings);
    press_at(20'000);
    EXPECT_EQ(calls->take(), (std::vector<std::string>{"open " + std::string(default_web_url()),
                                                       "open https://example.org/a b"}));
}

TEST_F(WebShortcut, OpeningFailureIsLogged) {
    test::LogCapture log;
    auto ports = logging_web_ports(calls, now);
    ports.open_url = [](std::string_view) -> Status {
        return fail("no handler for it");
    };
    shell::App local = headless_app();
    local.manage(std::make_shared<WebPagePorts>(ports));
    open_web_page(local, "mailto:x");
    EXPECT_EQ(take(log),
              std::vector<std::string>{
                  "ERROR quorvel_lib::web_window: Failed to open URL: no handler for it"});
}

TEST_F(WebShortcut, RegistrationLogsAsItGoes) {
    test::LogCapture log;
    struct Case {
        const char* text;
        bool refuse;
        std::vector<std::string> calls;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"", false, {}, {}},
        {"CmdOrCtrl+Shift+B",
         false,
         {"web_register Ctrl+Shift+B"},
         {"INFO quorvel_lib: Web window shortcut registered: CmdOrCtrl+Shift+B"}},
        {"Alt+W",
         true,
         {"web_register Alt+W"},
         {"INFO quorvel_lib: Web window shortcut registered: Alt+W"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto ports = logging_web_ports(calls, now);
        if (c.refuse) {
            auto call_log = calls;
            ports.register_shortcut = [call_log](const shell::Shortcut& s,
                                                 shell::ShortcutHandler) -> Status {
                call_log->add("web_register " + s.text());
                return fail("already registered");
            };
        }
        shell::App local = headless_app();
        local.manage(std::make_shared<WebPagePorts>(ports));
        AppSettings settings = AppSettings::defaults();
        settings.web_shortcut = c.text;
        register_web_shortcut(local, settings);
        EXPECT_EQ(calls->take(), c.calls);
        EXPECT_EQ(take(log), c.log);
    }

    // A text the parser refuses: its error line, nothing registered, no info line.
    AppSettings bad = AppSettings::defaults();
    bad.web_shortcut = "Ctrl+Numpad1";
    register_web_shortcut(app, bad);
    EXPECT_TRUE(calls->take().empty());
    auto logged = take(log);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("ERROR quorvel_lib: Invalid web shortcut 'Ctrl+Numpad1': ", 0), 0u)
        << logged[0];
}

} // namespace
} // namespace quorvel::testing
