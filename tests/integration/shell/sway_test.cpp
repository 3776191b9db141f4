// The shell running natively on Wayland (GDK's Wayland backend) on a headless sway of the
// test's own: global shortcuts held through sway bindings, and what they leave behind, the
// clipboard facility on the program's data-control clipboard, and the overlay layer.
#include "platform/wayland/data_control_clipboard.h"
#include "shell/app.h"
#include "shell/context/context.h"
#include "shell/global_shortcut.h"
#include "src/ui/context.h"
#include "tests/integration/shell/fixture_pages.h"
#include "tests/integration/shell/main_loop.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"
#include "tests/support/sway/binding_events.h"
#include "tests/support/sway/sway_server.h"
#include "tests/support/wayland/entry_window.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using namespace shell;

constexpr std::uint32_t KEY_B = 48;
constexpr std::uint32_t KEY_ESC = 1;
constexpr std::uint32_t KEY_LEFTCTRL = 29;
constexpr std::uint32_t KEY_LEFTSHIFT = 42;

std::optional<test::TempDir> DIR;
std::unique_ptr<test::SwayServer> SWAY;
std::shared_ptr<platform::wayland::DataControlClipboard> CLIPBOARD;
std::optional<App> APP;

using test::pump_for;
using test::pump_until;

SwayShortcutOptions shortcut_options() {
    SwayShortcutOptions options;
    options.socket = SWAY->swaysock();
    options.record_folder = DIR->path();
    return options;
}

class SwayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        DIR.emplace("quorvel-shell-sway");
        auto sway = test::SwayServer::start();
        ASSERT_TRUE(sway) << sway.error().text();
        SWAY = std::move(*sway);
        for (const auto& [key, value] : SWAY->client_env()) {
            setenv(key.c_str(), value.c_str(), 1);
        }
        unsetenv("DISPLAY");
        auto clipboard = platform::wayland::DataControlClipboard::open();
        ASSERT_TRUE(clipboard) << clipboard.error().text();
        CLIPBOARD = std::move(*clipboard);
        AppBuilder builder;
        builder.with_clipboard(data_control_clipboard_backend(CLIPBOARD))
            .with_global_shortcuts(sway_global_shortcut_backend(shortcut_options()));
        builder.runtime_dir(DIR->path());
        auto app = builder.build(quorvel::build_app_context(test::shell_fixture_pages()));
        ASSERT_TRUE(app) << app.error().text();
        APP.emplace(*app);
    }
    void TearDown() override {
        if (APP) {
            for (const Window& w : APP->windows()) {
                (void)w.destroy();
            }
            pump_for(100ms);
        }
        APP.reset();
        CLIPBOARD.reset();
        SWAY.reset();
        DIR.reset();
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

struct Seen {
    std::string shortcut;
    ShortcutState state;
    bool operator==(const Seen&) const = default;
};

class ShortcutsOnSway : public ::testing::Test {
protected:
    ShortcutHandler recorder() {
        return [this](const App&, const Shortcut& shortcut, ShortcutState state) {
            EXPECT_TRUE(APP->on_main_thread());
            m_seen.push_back({shortcut.text(), state});
        };
    }
    void keys(std::initializer_list<std::pair<std::uint32_t, bool>> presses) {
        for (const auto& [key, down] : presses) {
            ASSERT_TRUE(down ? SWAY->keys().press(key) : SWAY->keys().release(key));
        }
        ASSERT_TRUE(SWAY->keys().sync());
    }
    std::vector<Seen> m_seen;
};

TEST_F(ShortcutsOnSway, AHeldShortcutIsOnePressAndOneRelease) {
    auto shortcut = parse_shortcut("CmdOrCtrl+Shift+B");
    ASSERT_TRUE(shortcut);
    auto registered = APP->global_shortcut().register_shortcut(*shortcut, recorder());
    ASSERT_TRUE(registered) << registered.error().text();
    EXPECT_TRUE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().register_shortcut(*shortcut, recorder()));
    keys({{KEY_LEFTCTRL, true}, {KEY_LEFTSHIFT, true}, {KEY_B, true}});
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 1; }));
    pump_for(800ms); // past sway's repeat delay
    keys({{KEY_B, false}, {KEY_LEFTSHIFT, false}, {KEY_LEFTCTRL, false}});
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 2; }));
    pump_for(100ms);
    EXPECT_EQ(m_seen, (std::vector<Seen>{{"Ctrl+Shift+B", ShortcutState::Pressed},
                                         {"Ctrl+Shift+B", ShortcutState::Released}}));
    ASSERT_TRUE(APP->global_shortcut().unregister(*registered));
    EXPECT_FALSE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().unregister(*registered));
}

TEST_F(ShortcutsOnSway, AnUnregisteredShortcutLeavesNoBindingBehind) {
    auto escape = parse_shortcut("Escape");
    ASSERT_TRUE(escape);
    auto events = test::BindingEvents::subscribe(SWAY->swaysock());
    ASSERT_TRUE(events);
    ASSERT_TRUE(APP->global_shortcut().register_shortcut(*escape, recorder()));
    keys({{KEY_ESC, true}, {KEY_ESC, false}});
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 2; }));
    EXPECT_EQ((*events)->commands_within(200ms).size(), 2u);
    ASSERT_TRUE(APP->global_shortcut().unregister(*escape));
    keys({{KEY_ESC, true}, {KEY_ESC, false}});
    EXPECT_TRUE((*events)->commands_within(300ms).empty());
    pump_for(100ms);
    EXPECT_EQ(m_seen.size(), 2u);
}

TEST_F(ShortcutsOnSway, TheEndOfTheRunRemovesEveryBinding) {
    auto events = test::BindingEvents::subscribe(SWAY->swaysock());
    ASSERT_TRUE(events);
    for (const char* text : {"Escape", "CmdOrCtrl+Shift+B"}) {
        ASSERT_TRUE(APP->global_shortcut().register_shortcut(*parse_shortcut(text), recorder()));
    }
    APP->global_shortcut().remove_all();
    keys({{KEY_ESC, true}, {KEY_ESC, false}});
    keys({{KEY_LEFTCTRL, true}, {KEY_LEFTSHIFT, true}, {KEY_B, true}});
    keys({{KEY_B, false}, {KEY_LEFTSHIFT, false}, {KEY_LEFTCTRL, false}});
    EXPECT_TRUE((*events)->commands_within(300ms).empty());
    EXPECT_FALSE(APP->global_shortcut().is_registered(*parse_shortcut("Escape")));
    EXPECT_FALSE(std::filesystem::exists(DIR->path() / "quorvel-shortcut.sway-bindings"));
}

TEST(ShortcutsOnSwayStart, BindingsACrashLeftAreRemovedAtTheNextStart) {
    auto events = test::BindingEvents::subscribe(SWAY->swaysock());
    ASSERT_TRUE(events);
    SwayShortcutOptions options = shortcut_options();
    options.marker = "quorvel-crashed";
    auto escape = parse_shortcut("Escape");
    // A run that stops without removing its bindings, as a crash does: it is only destroyed
    // at the end of the test, after the next start.
    auto crashed = sway_global_shortcut_backend(options)({});
    ASSERT_TRUE(crashed->register_shortcut(*escape, nullptr));
    ASSERT_TRUE(SWAY->keys().press(KEY_ESC) && SWAY->keys().release(KEY_ESC));
    EXPECT_EQ((*events)->commands_within(300ms).size(), 2u);
    // The next start's first registration removes them before it binds its own.
    auto next = sway_global_shortcut_backend(options)({});
    auto f5 = parse_shortcut("F5");
    ASSERT_TRUE(next->register_shortcut(*f5, nullptr));
    ASSERT_TRUE(SWAY->keys().press(KEY_ESC) && SWAY->keys().release(KEY_ESC));
    EXPECT_TRUE((*events)->commands_within(300ms).empty());
}

// The facility writes through the program's one data-control clipboard (the object a key
// simulator that pastes would share): another client reads the text without any focus.
TEST(ClipboardOnSway, WritesThroughTheSharedClipboardAndReadsAnotherOwners) {
    auto other = platform::wayland::DataControlClipboard::open();
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_TRUE(APP->clipboard().write_text("from the shell ✓"));
    const std::uint64_t reads = CLIPBOARD->reads();
    auto read = (*other)->text();
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, std::optional<std::string>("from the shell ✓"));
    EXPECT_TRUE(CLIPBOARD->wait_read(reads, 2s));
    ASSERT_TRUE((*other)->set_text("another owner's"));
    auto back = APP->clipboard().read_text();
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, "another owner's");
}

// The colour of one pixel of a screenshot, as ImageMagick writes it ("#3366CC").
std::string pixel(const std::filesystem::path& png, int x, int y) {
    test::ChildOptions options;
    options.stdout_path = png.string() + ".txt";
    auto convert = test::ChildProcess::start(
        {"convert", png.string(), "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:-"},
        options);
    if (!convert || !test::exited_with(convert->wait(10s), 0)) {
        return "";
    }
    const std::string text = convert->stdout_text();
    const auto hash = text.find('#', text.find('\n'));
    return hash == std::string::npos ? "" : text.substr(hash, 7);
}

// The page of the shell's fixture fills its window with this colour.
constexpr const char* PAGE_BLUE = "#3366CC";

std::string pixel_now(int x, int y) {
    const std::filesystem::path png = DIR->path() / "screen.png";
    return SWAY->screenshot(png) ? pixel(png, x, y) : "";
}

bool shows_page_at(int x, int y) {
    const std::filesystem::path png = DIR->path() / "screen.png";
    return test::wait_until(
        [&] {
            pump_for(50ms);
            return SWAY->screenshot(png).has_value() && pixel(png, x, y) == PAGE_BLUE;
        },
        15s);
}

TEST(OverlayOnSway, ShownAboveTheFocusedWindowWithoutTakingItsFocusAndPlacedByMargins) {
    auto entry = test::EntryWindow::start(SWAY->client_env(), DIR->path());
    ASSERT_TRUE(entry) << entry.error().text();
    WindowBuilder builder(*APP, "overlay", "/");
    builder.inner_size(320, 48)
        .position(100, 600)
        .resizable(false)
        .decorations(false)
        .transparent(true)
        .always_on_top(true)
        .focused(false)
        .skip_taskbar(true)
        .overlay_layer(true);
    auto overlay = builder.build();
    ASSERT_TRUE(overlay) << overlay.error().text();
    // The entry fills the screen (sway tiles it); the page shows over it at the place given.
    EXPECT_TRUE(shows_page_at(100 + 160, 600 + 24));
    EXPECT_NE(pixel_now(100 + 160, 600 - 30), PAGE_BLUE);
    auto at = overlay->outer_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, (PhysicalPosition{100, 600}));
    ASSERT_TRUE(overlay->set_position({400, 200}));
    EXPECT_TRUE(shows_page_at(400 + 160, 200 + 24));
    EXPECT_EQ(*overlay->outer_position(), (PhysicalPosition{400, 200}));
    ASSERT_TRUE(overlay->set_size({320, 96}));
    EXPECT_TRUE(shows_page_at(400 + 160, 200 + 80));
    EXPECT_TRUE((*entry)->focused());
    EXPECT_EQ((*entry)->focus_losses(), 0);
    EXPECT_FALSE(APP->focused_window());
    ASSERT_TRUE(overlay->destroy());
}

} // namespace
} // namespace quorvel
