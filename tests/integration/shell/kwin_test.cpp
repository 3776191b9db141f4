// The shell running natively on Wayland on a headless KWin of the test's own: global
// shortcuts held through kglobalaccel (which runs inside kwin_wayland on the test's session
// bus), pressed with the user's keyboard through KWin's fake input, what is refused, and
// what the shortcuts leave behind.
#include "platform/kglobalaccel/kglobalaccel.h"
#include "platform/wayland/data_control_clipboard.h"
#include "shell/app.h"
#include "shell/context/context.h"
#include "shell/global_shortcut.h"
#include "src/ui/context.h"
#include "tests/integration/shell/fixture_pages.h"
#include "tests/integration/shell/main_loop.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/kwin/user_keyboard.h"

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
using platform::kglobalaccel::ActionId;
using platform::kglobalaccel::Client;
using platform::kglobalaccel::ShortcutEvent;

constexpr std::uint32_t EV_ESC = 1;
constexpr std::uint32_t EV_B = 48;
constexpr std::uint32_t EV_LEFTSHIFT = 42;
constexpr std::uint32_t EV_LEFTALT = 56;
constexpr std::uint32_t EV_SPACE = 57;
constexpr std::uint32_t EV_F5 = 63;

constexpr const char* COMPONENT = "quorvel-shell-test";

std::optional<test::TempHome> HOME;
std::optional<test::KwinSession> KWIN;
std::unique_ptr<test::UserKeyboard> USER;
std::optional<App> APP;

using test::pump_for;
using test::pump_until;

KwinShortcutOptions shortcut_options(const std::string& component = COMPONENT) {
    KwinShortcutOptions options;
    options.bus_address = KWIN->bus_address();
    options.component = component;
    return options;
}

class KwinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        HOME.emplace("quorvel-shell-kwin");
        auto kwin = test::KwinSession::start(HOME->path());
        ASSERT_TRUE(kwin) << kwin.error().text();
        KWIN.emplace(std::move(*kwin));
        for (const auto& [key, value] : KWIN->client_env()) {
            setenv(key.c_str(), value.c_str(), 1);
        }
        unsetenv("DISPLAY");
        auto keyboard = test::UserKeyboard::open(KWIN->socket());
        ASSERT_TRUE(keyboard) << keyboard.error().text();
        USER = std::move(*keyboard);
        auto clipboard = platform::wayland::DataControlClipboard::open();
        ASSERT_TRUE(clipboard) << clipboard.error().text();
        AppBuilder builder;
        builder.with_clipboard(data_control_clipboard_backend(std::move(*clipboard)))
            .with_global_shortcuts(kwin_global_shortcut_backend(shortcut_options()));
        builder.runtime_dir(HOME->runtime_dir());
        auto app = builder.build(quorvel::build_app_context(test::shell_fixture_pages()));
        ASSERT_TRUE(app) << app.error().text();
        APP.emplace(*app);
    }
    void TearDown() override {
        if (APP) {
            APP->global_shortcut().remove_all();
            pump_for(100ms);
        }
        APP.reset();
        USER.reset();
        KWIN.reset();
        HOME.reset();
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new KwinEnvironment);

// kglobalaccel as another program (or a run of ours that crashed) sees it, on a connection
// of the test's own whose signals come in a main context the test iterates.
class ServiceView {
public:
    ServiceView() {
        g_main_context_push_thread_default(m_context);
        auto client = Client::connect(KWIN->bus_address());
        g_main_context_pop_thread_default(m_context);
        EXPECT_TRUE(client) << client.error().text();
        if (client) {
            m_client = std::move(*client);
        }
    }
    ~ServiceView() {
        m_client.reset();
        g_main_context_unref(m_context);
    }
    ServiceView(const ServiceView&) = delete;
    ServiceView& operator=(const ServiceView&) = delete;

    Client& client() { return *m_client; }
    std::vector<std::string> actions(const std::string& component = COMPONENT) {
        return m_client->action_names(component).value_or(std::vector<std::string>{"?"});
    }
    // Holds `key` with an action of `component` (none: refused).
    bool hold(const std::string& component, const std::string& action, std::int32_t key) {
        const ActionId id{component, action, component, action};
        if (!m_client->register_action(id)) {
            return false;
        }
        auto held = m_client->set_shortcut(id, {key});
        return held && held->size() == 1;
    }
    // Records the signals of `component` from now on.
    void listen(const std::string& component) {
        g_main_context_push_thread_default(m_context);
        auto subscribed =
            m_client->subscribe(component, [this](const std::string& action, ShortcutEvent event) {
                m_signals.push_back(action + (event == ShortcutEvent::Pressed ? " down" : " up"));
            });
        g_main_context_pop_thread_default(m_context);
        EXPECT_TRUE(subscribed) << subscribed.error().text();
    }
    // The signals seen once the service has answered a ping sent after the test's keys.
    std::vector<std::string> signals() {
        bool answered = false;
        g_main_context_push_thread_default(m_context);
        m_client->ping([&] { answered = true; });
        g_main_context_pop_thread_default(m_context);
        while (!answered) {
            g_main_context_iteration(m_context, TRUE);
        }
        return m_signals;
    }

private:
    GMainContext* m_context = g_main_context_new();
    std::unique_ptr<Client> m_client;
    std::vector<std::string> m_signals;
};

// Qt's codes: Ctrl+Shift+B, Escape.
constexpr std::int32_t QT_CTRL_SHIFT_B = 0x04000000 | 0x02000000 | 'B';
constexpr std::int32_t QT_ESCAPE = 0x01000000;

struct Seen {
    std::string shortcut;
    ShortcutState state;
    bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* os) {
    *os << seen.shortcut << (seen.state == ShortcutState::Pressed ? " pressed" : " released");
}

class ShortcutsOnKwin : public ::testing::Test {
protected:
    ShortcutHandler recorder() {
        return [this](const App&, const Shortcut& shortcut, ShortcutState state) {
            EXPECT_TRUE(APP->on_main_thread());
            m_seen.push_back({shortcut.text(), state});
        };
    }
    static void press(const std::vector<std::uint32_t>& keys) {
        for (std::uint32_t key : keys) {
            ASSERT_TRUE(USER->press(key));
        }
    }
    static void release(const std::vector<std::uint32_t>& keys) {
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            ASSERT_TRUE(USER->release(*key));
        }
    }
    std::vector<Seen> m_seen;
};

struct KeysCase {
    const char* name;
    const char* shortcut;
    std::vector<std::uint32_t> keys; // evdev, pressed in order and released in reverse
};

class HeldShortcutOnKwin : public ShortcutsOnKwin,
                           public ::testing::WithParamInterface<KeysCase> {};

// The dictation shortcut, the cancel's Escape with the variants the push-to-talk key makes
// of it, and a web-page shortcut of function key and two modifiers.
TEST_P(HeldShortcutOnKwin, IsOnePressAndOneRelease) {
    const KeysCase& row = GetParam();
    auto shortcut = parse_shortcut(row.shortcut);
    ASSERT_TRUE(shortcut);
    auto registered = APP->global_shortcut().register_shortcut(*shortcut, recorder());
    ASSERT_TRUE(registered) << registered.error().text();
    EXPECT_TRUE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().register_shortcut(*shortcut, recorder()));
    press(row.keys);
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 1; }));
    release(row.keys);
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 2; }));
    pump_for(100ms);
    EXPECT_EQ(m_seen, (std::vector<Seen>{{shortcut->text(), ShortcutState::Pressed},
                                         {shortcut->text(), ShortcutState::Released}}));
    ASSERT_TRUE(APP->global_shortcut().unregister(*registered));
    EXPECT_FALSE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().unregister(*registered));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldShortcutOnKwin,
    ::testing::Values(
        KeysCase{"Dictation", "CmdOrCtrl+Shift+Space", {test::EV_LEFTCTRL, EV_LEFTSHIFT, EV_SPACE}},
        KeysCase{"Escape", "Escape", {EV_ESC}},
        KeysCase{"CtrlEscape", "Ctrl+Escape", {test::EV_RIGHTCTRL, EV_ESC}},
        KeysCase{"AltEscape", "Alt+Escape", {test::EV_RIGHTALT, EV_ESC}},
        KeysCase{"WebPage", "CmdOrCtrl+Shift+B", {test::EV_LEFTCTRL, EV_LEFTSHIFT, EV_B}},
        KeysCase{"AltFunctionKey", "Alt+F5", {EV_LEFTALT, EV_F5}},
        KeysCase{"Digit", "Ctrl+7", {test::EV_LEFTCTRL, 8}},
        KeysCase{"Punctuation", "Alt+-", {EV_LEFTALT, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

// KWin repeats the press of a held shortcut (after 600 ms, 25 a second); it holds once.
TEST_F(ShortcutsOnKwin, AHoldPastTheRepeatDelayIsStillOnePress) {
    auto shortcut = parse_shortcut("CmdOrCtrl+Shift+Space");
    ASSERT_TRUE(APP->global_shortcut().register_shortcut(*shortcut, recorder()));
    const std::vector<std::uint32_t> keys{test::EV_LEFTCTRL, EV_LEFTSHIFT, EV_SPACE};
    press(keys);
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 1; }));
    pump_for(1s); // past KWin's repeat delay of 600 ms
    release(keys);
    ASSERT_TRUE(pump_until([&] { return m_seen.size() == 2; }));
    pump_for(100ms);
    EXPECT_EQ(m_seen, (std::vector<Seen>{{"Ctrl+Shift+Space", ShortcutState::Pressed},
                                         {"Ctrl+Shift+Space", ShortcutState::Released}}));
    ASSERT_TRUE(APP->global_shortcut().unregister(*shortcut));
}

TEST_F(ShortcutsOnKwin, AShortcutAnotherProgramHoldsIsRefusedAndLeavesNoAction) {
    ServiceView other;
    ASSERT_TRUE(other.hold("another.program", "its-action", QT_CTRL_SHIFT_B));
    auto shortcut = parse_shortcut("CmdOrCtrl+Shift+B");
    auto refused = APP->global_shortcut().register_shortcut(*shortcut, recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "The shortcut is already registered by another application");
    EXPECT_FALSE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_TRUE(other.actions().empty());
    // Once the other program lets it go, it is ours.
    ASSERT_TRUE(other.client().unregister("another.program", "its-action"));
    ASSERT_TRUE(APP->global_shortcut().register_shortcut(*shortcut, recorder()));
    EXPECT_EQ(other.actions(), std::vector<std::string>{"Ctrl+Shift+B"});
    ASSERT_TRUE(APP->global_shortcut().unregister(*shortcut));
}

TEST_F(ShortcutsOnKwin, UnregisteringAndTheEndOfTheRunLeaveNoActionBehind) {
    ServiceView view;
    for (const char* text : {"Escape", "CmdOrCtrl+Shift+B", "Alt+F5"}) {
        ASSERT_TRUE(APP->global_shortcut().register_shortcut(*parse_shortcut(text), recorder()));
    }
    EXPECT_EQ(view.actions().size(), 3u);
    ASSERT_TRUE(APP->global_shortcut().unregister(*parse_shortcut("Alt+F5")));
    EXPECT_EQ(view.actions().size(), 2u);
    APP->global_shortcut().remove_all();
    EXPECT_TRUE(view.actions().empty());
    EXPECT_FALSE(APP->global_shortcut().is_registered(*parse_shortcut("Escape")));
    // The keys are the applications' again: another program may take them.
    EXPECT_TRUE(view.hold("another.program", "escape", QT_ESCAPE));
    ASSERT_TRUE(view.client().unregister("another.program", "escape"));
    press({EV_ESC});
    release({EV_ESC});
    pump_for(100ms);
    EXPECT_TRUE(m_seen.empty());
}

// A run that crashed left its actions in kglobalaccel, where they keep their keys from every
// application: the next start's first registration removes them, and takes its own key
// afresh instead of doubling the old action.
TEST(ShortcutsOnKwinStart, ActionsACrashLeftAreReplacedAtTheNextStart) {
    const std::string component = "quorvel-crashed-test";
    {
        ServiceView crashed;
        ASSERT_TRUE(crashed.hold(component, "Ctrl+Shift+B", QT_CTRL_SHIFT_B));
        ASSERT_TRUE(crashed.hold(component, "Escape", QT_ESCAPE));
        // Its connection ends without removing them.
    }
    ServiceView view;
    ASSERT_EQ(view.actions(component).size(), 2u);
    view.listen(component);
    auto next = kwin_global_shortcut_backend(shortcut_options(component))({});
    ASSERT_TRUE(next->register_shortcut(*parse_shortcut("CmdOrCtrl+Shift+B"), nullptr));
    EXPECT_EQ(view.actions(component), std::vector<std::string>{"Ctrl+Shift+B"});
    for (const std::vector<std::uint32_t>& keys :
         {std::vector<std::uint32_t>{test::EV_LEFTCTRL, EV_LEFTSHIFT, EV_B},
          std::vector<std::uint32_t>{EV_ESC}}) {
        for (std::uint32_t key : keys) {
            ASSERT_TRUE(USER->press(key));
        }
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            ASSERT_TRUE(USER->release(*key));
        }
    }
    EXPECT_EQ(view.signals(), (std::vector<std::string>{"Ctrl+Shift+B down", "Ctrl+Shift+B up"}));
    next.reset();
    EXPECT_TRUE(view.actions(component).empty());
}

} // namespace
} // namespace quorvel
