// The sway keyboard hook on a real headless sway, keys pressed through a virtual keyboard
// of the test's: it delivers press and release of the watched key, replaces what a crashed
// run left instead of doubling it, and leaves no binding behind when it stops.
#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keys/virtual_keys.h"
#include "platform/sway_ipc/binding_set.h"
#include "platform/wayland/virtual_keyboard.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"
#include "tests/support/sway/binding_events.h"
#include "tests/support/sway/injected_keys.h"
#include "tests/support/sway/sway_server.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using namespace platform;
using platform::wayland::EVDEV_RIGHTALT;
using platform::wayland::EVDEV_RIGHTCTRL;

struct Seen {
    std::uint32_t vk;
    std::uintptr_t message;
    bool operator==(const Seen&) const = default;
};

// A hook with its thread, recording what its procedure sees.
class RunningHook {
public:
    RunningHook(std::unique_ptr<KeyboardHook> hook, std::vector<std::uint32_t> watch)
        : m_hook(std::move(hook)) {
        m_hook->watch_keys(std::move(watch));
        m_handle = m_hook->set_windows_hook_ex([this](int code, std::uintptr_t w, std::intptr_t l) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({reinterpret_cast<const KbdLlHookStruct*>(l)->vkCode, w});
            return m_hook->call_next_hook_ex(m_handle, code, w, l);
        });
        if (m_handle != 0) {
            m_thread = std::thread([this] { m_result = m_hook->get_message(); });
        }
    }
    ~RunningHook() { stop(); }
    void stop() {
        if (m_thread.joinable()) {
            m_hook->post_quit();
            m_thread.join();
        }
    }
    [[nodiscard]] HookHandle handle() const { return m_handle; }
    [[nodiscard]] std::vector<Seen> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    bool wait_seen(std::size_t count) {
        return test::wait_until([&] { return seen().size() >= count; }, 5s);
    }
    KeyboardHook& hook() { return *m_hook; }
    int result() const { return m_result; }

private:
    std::unique_ptr<KeyboardHook> m_hook;
    HookHandle m_handle = 0;
    std::mutex m_mutex;
    std::vector<Seen> m_seen; // guarded by m_mutex
    std::thread m_thread;
    int m_result = 1;
};

class SwayHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto sway = test::SwayServer::start();
        ASSERT_TRUE(sway) << sway.error().text();
        m_sway = std::move(*sway);
        m_keys = &m_sway->keys();
        auto events = test::BindingEvents::subscribe(m_sway->swaysock());
        ASSERT_TRUE(events) << events.error().text();
        m_events = std::move(*events);
    }

    std::unique_ptr<KeyboardHook> make_hook() {
        SwayKeyboardHookOptions options;
        options.socket = m_sway->swaysock();
        options.record_folder = m_dir.path();
        return create_sway_keyboard_hook(options);
    }

    void tap(std::uint32_t evdev) {
        ASSERT_TRUE(m_keys->press(evdev));
        ASSERT_TRUE(m_keys->release(evdev));
        ASSERT_TRUE(m_keys->sync());
    }

    test::TempDir m_dir{"quorvel-sway-hook"};
    std::unique_ptr<test::SwayServer> m_sway;
    test::InjectedKeys* m_keys = nullptr;
    std::unique_ptr<test::BindingEvents> m_events;
};

TEST_F(SwayHookTest, DeliversPressAndReleaseOfTheWatchedKeyOnly) {
    RunningHook hook(make_hook(), {VK_RCONTROL});
    ASSERT_NE(hook.handle(), 0u);
    EXPECT_EQ(hook.hook().get_async_key_state(VK_RCONTROL), 0);
    ASSERT_TRUE(m_keys->press(EVDEV_RIGHTCTRL));
    ASSERT_TRUE(hook.wait_seen(1));
    EXPECT_LT(hook.hook().get_async_key_state(VK_RCONTROL), 0);
    EXPECT_LT(hook.hook().get_async_key_state(VK_CONTROL), 0);
    ASSERT_TRUE(m_keys->release(EVDEV_RIGHTCTRL));
    ASSERT_TRUE(hook.wait_seen(2));
    EXPECT_EQ(hook.hook().get_async_key_state(VK_RCONTROL), 0);
    // Right Alt is AltGr on many layouts: unwatched, it stays unbound.
    tap(EVDEV_RIGHTALT);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(hook.seen(), (std::vector<Seen>{{VK_RCONTROL, WM_KEYDOWN}, {VK_RCONTROL, WM_KEYUP}}));
}

TEST_F(SwayHookTest, AKeyHeldLongIsOnePressAndAnotherKeyPressedMeanwhileLosesNoRelease) {
    RunningHook hook(make_hook(), {VK_RCONTROL});
    ASSERT_TRUE(m_keys->press(EVDEV_RIGHTCTRL));
    ASSERT_TRUE(hook.wait_seen(1));
    std::this_thread::sleep_for(800ms); // past sway's repeat delay
    // C while held: sway forgets the release binding of the held modifier.
    tap(46);
    ASSERT_TRUE(m_keys->release(EVDEV_RIGHTCTRL));
    tap(EVDEV_RIGHTCTRL);
    ASSERT_TRUE(hook.wait_seen(4));
    EXPECT_EQ(hook.seen(), (std::vector<Seen>{{VK_RCONTROL, WM_KEYDOWN},
                                              {VK_RCONTROL, WM_KEYUP},
                                              {VK_RCONTROL, WM_KEYDOWN},
                                              {VK_RCONTROL, WM_KEYUP}}));
}

TEST_F(SwayHookTest, ChangingTheWatchedKeyRebindsAndRightAltComesAsSystemKeys) {
    RunningHook hook(make_hook(), {VK_RCONTROL});
    hook.hook().watch_keys({VK_RMENU});
    tap(EVDEV_RIGHTCTRL);
    tap(EVDEV_RIGHTALT);
    ASSERT_TRUE(hook.wait_seen(2));
    EXPECT_EQ(hook.seen(), (std::vector<Seen>{{VK_RMENU, WM_SYSKEYDOWN}, {VK_RMENU, WM_SYSKEYUP}}));
}

TEST_F(SwayHookTest, BindingsACrashLeftAreReplacedNotDoubled) {
    // A crashed run: its bindings (Right Alt, which this run does not watch, and Right Ctrl)
    // stay in sway, and its record names them.
    {
        auto crashed = sway::BindingSet::open(m_sway->swaysock(), "quorvel-ptt",
                                              m_dir.path() / "quorvel-ptt.sway-bindings");
        ASSERT_TRUE(crashed);
        ASSERT_TRUE((*crashed)->add({"108", true, false, "108:bare:down"}));
        ASSERT_TRUE((*crashed)->add({"105", true, false, "105:bare:down"}));
    }
    tap(EVDEV_RIGHTALT);
    EXPECT_EQ(m_events->commands_within(300ms).size(), 1u);

    RunningHook hook(make_hook(), {VK_RCONTROL});
    tap(EVDEV_RIGHTALT);
    tap(EVDEV_RIGHTCTRL);
    EXPECT_EQ(
        m_events->commands_within(500ms),
        (std::vector<std::string>{"nop quorvel-ptt 105:bare:down", "nop quorvel-ptt 105:bare:up"}));
}

TEST_F(SwayHookTest, StoppingLeavesNoBindingBehind) {
    {
        RunningHook hook(make_hook(), {VK_RCONTROL});
        tap(EVDEV_RIGHTCTRL);
        ASSERT_TRUE(hook.wait_seen(2));
        hook.stop();
        EXPECT_EQ(hook.result(), 0);
        m_events->commands_within(200ms);
        tap(EVDEV_RIGHTCTRL);
        EXPECT_TRUE(m_events->commands_within(300ms).empty());
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "quorvel-ptt.sway-bindings"));
}

TEST(SwayHookWithoutSway, FailsToInstall) {
    SwayKeyboardHookOptions options;
    options.socket = "/nonexistent/sway.sock";
    auto hook = create_sway_keyboard_hook(options);
    EXPECT_EQ(hook->set_windows_hook_ex([](int, std::uintptr_t, std::intptr_t) { return 0; }), 0u);
    EXPECT_EQ(hook->get_message(), -1);
}

} // namespace
} // namespace quorvel
