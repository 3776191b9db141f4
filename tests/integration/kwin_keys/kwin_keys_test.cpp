// The KWin key watch and typing against a real headless KWin 5.27: the user's keys come
// through KWin's fake input, kglobalaccel runs inside kwin_wayland on the test's own session
// bus, and a native Wayland GTK entry must end up holding exactly the typed or pasted text.
#include "tests/integration/kwin_keys/kwin_hook_thread.h"

#include "src/dictation/keystrokes.h"

#include "platform/key_simulator/key_simulator_kwin.h"
#include "platform/kglobalaccel/kglobalaccel.h"
#include "platform/wayland/data_control_clipboard.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"
#include "tests/support/kwin/entry_target.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/kwin/user_keyboard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::VK_RCONTROL;
using platform::VK_RMENU;
using platform::WM_KEYDOWN;
using platform::WM_KEYUP;
using platform::WM_SYSKEYDOWN;
using platform::WM_SYSKEYUP;
using test::HookEvent;
using test::KwinHookThread;

// One KWin for the whole program, on its own socket, bus and runtime folder.
class KwinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_home.emplace("quorvel-kwin");
        auto started = test::KwinSession::start(m_home->path());
        ASSERT_TRUE(started) << started.error().text();
        m_session.emplace(std::move(*started));
        auto keyboard = test::UserKeyboard::open(m_session->socket());
        ASSERT_TRUE(keyboard) << keyboard.error().text();
        m_keyboard = std::move(*keyboard);
    }
    void TearDown() override {
        m_keyboard.reset();
        m_session.reset();
        m_home.reset();
    }

    std::optional<test::TempHome> m_home;
    std::optional<test::KwinSession> m_session;
    std::unique_ptr<test::UserKeyboard> m_keyboard;
};

KwinEnvironment* ENV = nullptr;

const test::KwinSession& session() {
    return *ENV->m_session;
}
test::UserKeyboard& user() {
    return *ENV->m_keyboard;
}

platform::KwinKeyboardHookOptions hook_options(std::shared_ptr<platform::SharedSeat> seat,
                                               std::uint32_t vk = VK_RCONTROL) {
    platform::KwinKeyboardHookOptions options;
    options.bus_address = session().bus_address();
    options.watched_vk = vk;
    options.seat = std::move(seat);
    return options;
}

std::unique_ptr<platform::KeySimulator>
simulator(std::shared_ptr<platform::SharedSeat> seat,
          std::shared_ptr<platform::wayland::DataControlClipboard> clipboard = {}) {
    platform::KwinKeySimulatorOptions options;
    options.display_name = session().socket();
    options.seat = std::move(seat);
    options.clipboard = std::move(clipboard);
    auto created = platform::create_kwin_key_simulator(options);
    EXPECT_TRUE(created) << created.error().text();
    return created ? std::move(*created) : nullptr;
}

std::shared_ptr<platform::wayland::DataControlClipboard> clipboard() {
    auto opened = platform::wayland::DataControlClipboard::open(session().socket());
    EXPECT_TRUE(opened) << opened.error().text();
    return opened ? std::shared_ptr<platform::wayland::DataControlClipboard>(std::move(*opened))
                  : nullptr;
}

TextOutputHost host_for(std::shared_ptr<KeySimulatorState> state) {
    TextOutputHost host;
    host.find_key_simulator = [state] {
        return state;
    };
    return host;
}

class KwinKeys : public ::testing::Test {
protected:
    test::EntryTarget start_entry() {
        auto entry = test::EntryTarget::start(session(), m_dir.path());
        EXPECT_TRUE(entry) << entry.error().text();
        return std::move(*entry);
    }
    test::TempDir m_dir{"quorvel-kwin-test"};
};

struct WatchCase {
    const char* name;
    std::uint32_t watched;
    std::uint32_t pressed; // evdev
    std::vector<HookEvent> expected;
};

class KwinKeyWatch : public KwinKeys, public ::testing::WithParamInterface<WatchCase> {};

// kglobalaccel names keys by Qt key, which has no sides: the Left Ctrl and Left Alt rows
// pin that, so a KWin that starts to tell them apart shows here.
TEST_P(KwinKeyWatch, DeliversOnePressAndOneReleaseOfTheBoundKey) {
    const WatchCase& row = GetParam();
    KwinHookThread hook(hook_options(std::make_shared<platform::SharedSeat>(), row.watched));
    ASSERT_TRUE(hook.installed());
    ASSERT_TRUE(user().press(row.pressed));
    ASSERT_TRUE(hook.wait_count(1));
    EXPECT_EQ(hook.hook().get_async_key_state(static_cast<int>(row.watched)),
              static_cast<std::int16_t>(0x8000));
    // A second press while the key is down (what a repeat would be) counts for nothing.
    // KWin counts the fake keyboard's presses of a key: two releases leave it up.
    ASSERT_TRUE(user().press(row.pressed));
    ASSERT_TRUE(user().release(row.pressed));
    ASSERT_TRUE(user().release(row.pressed));
    ASSERT_TRUE(hook.wait_count(2));
    EXPECT_EQ(hook.events(), row.expected);
    EXPECT_EQ(hook.hook().get_async_key_state(static_cast<int>(row.watched)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KwinKeyWatch,
    ::testing::Values(WatchCase{"RightCtrl",
                                VK_RCONTROL,
                                test::EV_RIGHTCTRL,
                                {{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}},
                      WatchCase{"LeftCtrlCountsAsRightCtrl",
                                VK_RCONTROL,
                                test::EV_LEFTCTRL,
                                {{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}},
                      WatchCase{"RightAlt",
                                VK_RMENU,
                                test::EV_RIGHTALT,
                                {{VK_RMENU, WM_SYSKEYDOWN}, {VK_RMENU, WM_SYSKEYUP}}},
                      WatchCase{"LeftAltCountsAsRightAlt",
                                VK_RMENU,
                                test::EV_LEFTALT,
                                {{VK_RMENU, WM_SYSKEYDOWN}, {VK_RMENU, WM_SYSKEYUP}}}),
    [](const auto& info) { return std::string(info.param.name); });

// On a layout where Right Alt is AltGr (German) KWin names it another key than on "us",
// where it is Alt: the push-to-talk key is bound as both.
TEST(KwinRightAlt, IsWatchedWhereItIsAltGr) {
    test::TempHome home("quorvel-kwin-de");
    auto german = test::KwinSession::start(home.path(),
                                           {.trust_every_client = true, .keyboard_layout = "de"});
    ASSERT_TRUE(german) << german.error().text();
    auto keyboard = test::UserKeyboard::open(german->socket());
    ASSERT_TRUE(keyboard) << keyboard.error().text();
    platform::KwinKeyboardHookOptions options;
    options.bus_address = german->bus_address();
    options.watched_vk = VK_RMENU;
    options.seat = std::make_shared<platform::SharedSeat>();
    KwinHookThread hook(std::move(options));
    ASSERT_TRUE(hook.installed());
    ASSERT_TRUE((*keyboard)->press(test::EV_RIGHTALT));
    ASSERT_TRUE((*keyboard)->release(test::EV_RIGHTALT));
    ASSERT_TRUE(hook.wait_count(2));
    EXPECT_EQ(hook.events(),
              (std::vector<HookEvent>{{VK_RMENU, WM_SYSKEYDOWN}, {VK_RMENU, WM_SYSKEYUP}}));
}

// Our own paste chord fires the Ctrl binding like the user's would; told by the seat, the
// hook drops it. Without the seat it would count, which the second row shows.
TEST_F(KwinKeys, OwnPasteChordCountsOnlyWithoutTheSharedSeat) {
    for (const bool shared : {true, false}) {
        SCOPED_TRACE(shared ? "shared seat" : "no shared seat");
        auto seat = std::make_shared<platform::SharedSeat>();
        KwinHookThread hook(hook_options(shared ? seat : nullptr));
        ASSERT_TRUE(hook.installed());
        auto sim = simulator(seat);
        ASSERT_TRUE(sim);
        ASSERT_TRUE(sim->key(platform::NamedKey::Control, platform::Direction::Press));
        ASSERT_TRUE(sim->click_raw(0x56));
        ASSERT_TRUE(sim->key(platform::NamedKey::Control, platform::Direction::Release));
        ASSERT_TRUE(user().tap(test::EV_RIGHTCTRL));
        ASSERT_TRUE(hook.wait_count(shared ? 2 : 4));
        const std::vector<HookEvent> pair{{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}};
        std::vector<HookEvent> expected = pair;
        if (!shared) {
            expected.insert(expected.end(), pair.begin(), pair.end());
        }
        EXPECT_EQ(hook.events(), expected);
    }
}

// Keys typed before the hook listened leave nothing for it to drop.
TEST_F(KwinKeys, HookStartedAfterOurTypingTakesTheUsersFirstPress) {
    auto seat = std::make_shared<platform::SharedSeat>();
    auto sim = simulator(seat);
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->key(platform::NamedKey::Control, platform::Direction::Click));
    KwinHookThread hook(hook_options(seat));
    ASSERT_TRUE(hook.installed());
    ASSERT_TRUE(user().tap(test::EV_RIGHTCTRL));
    ASSERT_TRUE(hook.wait_count(2));
    EXPECT_EQ(hook.events(),
              (std::vector<HookEvent>{{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}));
}

TEST_F(KwinKeys, BindingIsGoneAfterQuitAndReplacedNotDoubledAfterACrash) {
    const std::string component = platform::KWIN_SHORTCUT_COMPONENT;
    test::leave_bindings_behind(session().bus_address(), component,
                                {platform::KWIN_SHORTCUT_ACTION, "old-action"});
    ASSERT_EQ(test::component_actions(session().bus_address(), component).size(), 2u);
    {
        KwinHookThread hook(hook_options(std::make_shared<platform::SharedSeat>()));
        ASSERT_TRUE(hook.installed());
        EXPECT_EQ(test::component_actions(session().bus_address(), component),
                  std::vector<std::string>{platform::KWIN_SHORTCUT_ACTION});
        ASSERT_TRUE(user().tap(test::EV_RIGHTCTRL));
        ASSERT_TRUE(hook.wait_count(2));
        EXPECT_EQ(hook.events(),
                  (std::vector<HookEvent>{{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}));
    }
    EXPECT_TRUE(test::component_actions(session().bus_address(), component).empty());
}

// kglobalaccel answers a key another component holds with a 0 in place of the key.
TEST_F(KwinKeys, AKeyAnotherProgramHoldsLeavesTheHookUninstalled) {
    test::leave_bindings_behind(session().bus_address(), "another.program", {"its-ctrl"});
    {
        KwinHookThread hook(hook_options(std::make_shared<platform::SharedSeat>()));
        EXPECT_FALSE(hook.installed());
    }
    EXPECT_TRUE(test::component_actions(session().bus_address(), platform::KWIN_SHORTCUT_COMPONENT)
                    .empty());
    auto other = platform::kglobalaccel::Client::connect(session().bus_address());
    ASSERT_TRUE(other) << other.error().text();
    ASSERT_TRUE((*other)->unregister("another.program", "its-ctrl"));
    KwinHookThread hook(hook_options(std::make_shared<platform::SharedSeat>()));
    EXPECT_TRUE(hook.installed());
}

TEST_F(KwinKeys, TypesExactUnicodeAndPutsTheUsersClipboardBack) {
    auto entry = start_entry();
    auto board = clipboard();
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->set_text("the user's clipboard"));
    auto seat = std::make_shared<platform::SharedSeat>();
    auto state = std::make_shared<KeySimulatorState>(simulator(seat, board));
    const std::string text = "Grüße, 東京 — ok 😀";
    auto typed = type_text(host_for(state), text);
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(entry.wait_text(text)) << entry.text();
    auto now = board->text();
    ASSERT_TRUE(now) << now.error().text();
    EXPECT_EQ(*now, std::optional<std::string>("the user's clipboard"));
}

TEST_F(KwinKeys, PastesTheClipboardWithoutFocus) {
    auto entry = start_entry();
    auto board = clipboard();
    ASSERT_TRUE(board);
    const std::string text = "pasted ✓ 日本語";
    ASSERT_TRUE(board->set_text(text));
    auto state = std::make_shared<KeySimulatorState>(
        simulator(std::make_shared<platform::SharedSeat>(), board));
    auto pasted = simulate_paste(host_for(state), text);
    ASSERT_TRUE(pasted) << pasted.error().text();
    EXPECT_TRUE(entry.wait_text(text)) << entry.text();
}

// A key of ours while the user holds Right Ctrl would be a Ctrl shortcut and would end
// kglobalaccel's binding before the real release: typing waits, then the text is exact and
// the release still arrives.
TEST_F(KwinKeys, OutputWaitsWhileThePushToTalkKeyIsHeldAndItsReleaseIsKept) {
    auto entry = start_entry();
    auto seat = std::make_shared<platform::SharedSeat>();
    KwinHookThread hook(hook_options(seat));
    ASSERT_TRUE(hook.installed());
    auto state = std::make_shared<KeySimulatorState>(simulator(seat, clipboard()));
    test::LogCapture logs;

    ASSERT_TRUE(user().press(test::EV_RIGHTCTRL));
    ASSERT_TRUE(hook.wait_count(1));
    std::thread typing([&] { EXPECT_TRUE(type_text(host_for(state), "ab c")); });
    ASSERT_TRUE(
        logs.wait_for("INFO quorvel_lib: Output waits for held modifier keys to be released"))
        << logs.dump();
    EXPECT_EQ(entry.text(), "");
    ASSERT_TRUE(user().release(test::EV_RIGHTCTRL));
    typing.join();
    EXPECT_TRUE(entry.wait_text("ab c")) << entry.text();
    ASSERT_TRUE(hook.wait_count(2));
    EXPECT_EQ(hook.events(),
              (std::vector<HookEvent>{{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}));
}

// On a user's Plasma session KWin gives fake input only to a program whose desktop file
// asks for it: the installed desktop file must list it, under the Exec of the binary. KWin
// reads the desktop files once, so each case has a session of its own.
TEST(KwinTrust, FakeInputNeedsTheDesktopFileOfTheExecutable) {
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "not listed");
        test::TempDir dir("quorvel-kwin-trust");
        const auto applications = test::KwinSession::applications_dir(dir.path());
        std::filesystem::create_directories(applications);
        std::ofstream(applications / "com.quorvel.kwin-test.desktop")
            << "[Desktop Entry]\nType=Application\nName=Quorvel test\nExec=" << self << "\n"
            << (listed ? "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n" : "");
        auto session = test::KwinSession::start(
            dir.path(), {.trust_every_client = false, .keyboard_layout = {}});
        ASSERT_TRUE(session) << session.error().text();
        platform::KwinKeySimulatorOptions options;
        options.display_name = session->socket();
        EXPECT_EQ(platform::create_kwin_key_simulator(options).has_value(), listed);
    }
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    quorvel::ENV = static_cast<quorvel::KwinEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new quorvel::KwinEnvironment()));
    return RUN_ALL_TESTS();
}

// GLib, GIO and libwayland-client synchronise their threads in ways the race detector cannot
// see (they are not built for it); races inside them are not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n"
           "race:libwayland-client.so\n";
}
