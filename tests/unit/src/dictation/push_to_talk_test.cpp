// The push-to-talk key on the fake hook: the hook procedure's decisions, the poll's
// takeover and what the key counts as held, with the poll's samples released one at a time
// by the test and its threads started through the test's thread port.
#include "src/dictation/push_to_talk.h"

#include "platform/keyboard_hook/keyboard_hook_fake.h"
#include "platform/log/log.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/spawned_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::FakeKeyboardHook;
using platform::WM_KEYDOWN;
using platform::WM_KEYUP;
using platform::WM_SYSKEYDOWN;
using platform::WM_SYSKEYUP;
using test::LogCapture;

constexpr std::uint32_t RCTRL = 0xA3;
constexpr std::uint32_t RALT = 0xA5;
constexpr std::uint32_t LCTRL = 0xA2;
constexpr std::uint32_t KEY_C = 0x43;

// The polls' sleep: each sample waits for a permit from the test (or runs freely once the
// gate is open), so "the poll has taken n samples" is an exact state, not a timing.
class PollGate {
public:
    void sleep() {
        std::unique_lock lock(m_mutex);
        ++m_sleeps;
        m_cv.notify_all();
        m_cv.wait(lock, [&] { return m_open || m_permits > 0; });
        if (m_open) {
            // A free-running poll still yields between samples.
            lock.unlock();
            std::this_thread::sleep_for(100us);
            return;
        }
        --m_permits;
    }
    // Lets `n` more samples happen (wait_sleeps tells when they have been taken).
    void step(int n = 1) {
        std::unique_lock lock(m_mutex);
        m_permits += n;
        m_cv.notify_all();
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    bool wait_sleeps(int n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_sleeps >= n; });
    }
    int sleeps() {
        std::lock_guard lock(m_mutex);
        return m_sleeps;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_sleeps = 0;
    int m_permits = 0;
    bool m_open = false;
};

class Signals {
public:
    void add(std::string s) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(s));
        m_cv.notify_all();
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool wait_count(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_events.size() >= n; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

const std::string STARTED_CTRL =
    "INFO quorvel_lib::hotkey::platform: Native PTT hotkey started (Right Ctrl)";
const std::string POLL_TAKEOVER = "INFO quorvel_lib::hotkey::platform: [PTT] POLL takeover: "
                                  "calling ON_RELEASE (HOOK missed WM_KEYUP)";

// The hook's line for a key-up it leaves to the poll because another key went down.
std::string skipped_for_other_key(std::string_view ptt_key) {
    return std::string("WARN quorvel_lib::hotkey::platform: [PTT] HOOK: ") +
           (ptt_key == "RightCtrl" ? "RCtrl" : "RAlt") +
           " UP skipped (OTHER_KEY=true, paused=false), deferring to POLL";
}

class PushToTalkKeyTest : public ::testing::Test {
protected:
    void start(int samples = 600, std::string_view ptt_key = "RightCtrl") {
        PushToTalkKeyOptions options;
        options.poll_interval = 1ms;
        options.poll_samples = samples;
        options.sleep = [this](std::chrono::milliseconds) {
            m_gate.sleep();
        };
        options.spawn_thread = m_threads.port();
        options.shortcuts_paused = &m_paused;
        m_hotkey = PushToTalkKey::create(m_hook, options);
        m_hotkey->set_ptt_key(ptt_key);
        m_hotkey->register_ptt_callbacks([this] { m_signals.add("press"); },
                                         [this] { m_signals.add("release"); });
    }

    void TearDown() override {
        // Every key up, the polls free to finish, the hook thread told to end.
        for (std::uint32_t vk : {RCTRL, RALT, LCTRL, KEY_C}) {
            m_hook->set_key_state(vk, false);
        }
        m_gate.open();
        m_hook->post_quit();
        EXPECT_TRUE(m_threads.wait_all_returned());
    }

    // Waits until every poll has ended: the hook thread is the one left.
    [[nodiscard]] bool polls_ended() { return m_threads.wait_running_at_most(1); }

    // Queues the events and waits until the hook procedure has seen all of them.
    void feed(std::initializer_list<std::pair<std::uint32_t, std::uintptr_t>> events) {
        for (auto [vk, message] : events) {
            const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
            if (down) {
                m_hook->press(vk, message);
            } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
                m_hook->release(vk, message);
            } else {
                m_hook->push(vk, message);
            }
        }
        ASSERT_TRUE(m_hook->wait_delivered());
    }

    std::shared_ptr<FakeKeyboardHook> m_hook = std::make_shared<FakeKeyboardHook>();
    std::atomic<bool> m_paused{false};
    PollGate m_gate;
    Signals m_signals;
    LogCapture m_log;
    // After everything the key's threads use, so it joins them before that goes.
    test::SpawnedThreads m_threads;
    std::shared_ptr<PushToTalkKey> m_hotkey;
};

struct HookCase {
    std::string name;
    const char* ptt_key;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> events;
    std::vector<std::string> signals;
    // The key still counts as held after the events: its poll delivers the release.
    bool key_down_after;
    // Another key went down during the hold: the hook left the key-up to the poll.
    bool other_key_after;
};

// A few events of other keys between the push-to-talk key's down and up.
std::vector<std::pair<std::uint32_t, std::uintptr_t>> hold_with(std::uint32_t other) {
    return {{RCTRL, WM_KEYDOWN}, {other, WM_KEYDOWN}, {other, WM_KEYUP}, {RCTRL, WM_KEYUP}};
}

class HookTable : public PushToTalkKeyTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(HookTable, DeliversWhatTheHookDecides) {
    const HookCase& c = GetParam();
    start(600, c.ptt_key);
    for (auto [vk, message] : c.events) {
        if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
            m_hook->press(vk, message);
        } else {
            m_hook->release(vk, message);
        }
    }
    ASSERT_TRUE(m_hook->wait_delivered());
    // The poll takes no sample here, so everything seen was the hook's own doing.
    EXPECT_EQ(m_signals.events(), c.signals);
    EXPECT_EQ(m_log.count(skipped_for_other_key(c.ptt_key)), c.other_key_after ? 1 : 0);
    EXPECT_EQ(m_hook->passed_on(), static_cast<int>(c.events.size()));
    // Every key is up now: a key still counted as held gets its release from the poll, one
    // already released gets nothing more.
    m_gate.open();
    ASSERT_TRUE(polls_ended());
    std::vector<std::string> in_the_end = c.signals;
    if (c.key_down_after) {
        in_the_end.push_back("release");
    }
    EXPECT_EQ(m_signals.events(), in_the_end);
    EXPECT_EQ(m_log.count(POLL_TAKEOVER), c.key_down_after ? 1 : 0);
}

std::vector<HookCase> hook_cases() {
    std::vector<HookCase> cases = {
        {"RepeatsGiveOnePress",
         "RightCtrl",
         {{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}},
         {"press", "release"},
         false,
         false},
        {"OtherKeyDefersToPoll", "RightCtrl", hold_with(KEY_C), {"press"}, true, true},
        {"CodeDFCounts", "RightCtrl", hold_with(0xDF), {"press"}, true, true},
        {"PacketDoesNotCount", "RightCtrl", hold_with(0xE7), {"press", "release"}, false, false},
        {"CodeE0DoesNotCount", "RightCtrl", hold_with(0xE0), {"press", "release"}, false, false},
        {"OtherKeyBeforePressDoesNotCount",
         "RightCtrl",
         {{KEY_C, WM_KEYDOWN}, {RCTRL, WM_KEYDOWN}, {KEY_C, WM_KEYUP}, {RCTRL, WM_KEYUP}},
         {"press", "release"},
         false,
         false},
        {"RightAltWithSystemMessages",
         "RightAlt",
         {{RALT, WM_SYSKEYDOWN}, {RALT, WM_SYSKEYDOWN}, {RALT, WM_SYSKEYUP}},
         {"press", "release"},
         false,
         false},
        {"FnWatchesRightAlt",
         "Fn",
         {{RALT, WM_KEYDOWN}, {RALT, WM_KEYUP}},
         {"press", "release"},
         false,
         false},
        {"LowerCaseSettingWatchesRightAlt",
         "rightctrl",
         {{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}, {RALT, WM_KEYDOWN}, {RALT, WM_KEYUP}},
         {"press", "release"},
         false,
         false},
        {"RightCtrlIgnoredWhileRightAltWatched",
         "RightAlt",
         {{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}},
         {},
         false,
         false},
    };
    // Modifiers and lock keys may be held along with the push-to-talk key.
    for (std::uint32_t vk : {0x10u, 0x11u, 0x12u, 0x14u, 0x5Bu, 0x5Cu, 0x90u, 0x91u, 0xA0u, 0xA1u,
                             0xA2u, 0xA4u, 0xA5u}) {
        cases.push_back({"Excluded" + std::to_string(vk),
                         "RightCtrl",
                         hold_with(vk),
                         {"press", "release"},
                         false,
                         false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, HookTable, ::testing::ValuesIn(hook_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(PushToTalkKeyTest, IgnoresNegativeCodesAndOtherMessagesButPassesThemOn) {
    start();
    m_hook->push(RCTRL, WM_KEYDOWN, -1);
    m_hook->push(RCTRL, 0x102); // WM_CHAR
    ASSERT_TRUE(m_hook->wait_delivered());
    EXPECT_TRUE(m_signals.events().empty());
    // No poll was started: the key never counted as down.
    EXPECT_EQ(m_threads.started(), 1);
    EXPECT_EQ(m_hook->passed_on(), 2);
}

TEST_F(PushToTalkKeyTest, SkippedReleaseIsTakenOverByThePoll) {
    start();
    feed({{RCTRL, WM_KEYDOWN}, {KEY_C, WM_KEYDOWN}, {KEY_C, WM_KEYUP}, {RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_log.count("WARN quorvel_lib::hotkey::platform: [PTT] HOOK: RCtrl UP skipped "
                          "(OTHER_KEY=true, paused=false), deferring to POLL"),
              1);
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press"}));
    m_gate.step();
    ASSERT_TRUE(m_signals.wait_count(2));
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release"}));
    EXPECT_TRUE(m_log.wait_for(POLL_TAKEOVER));
    // The key counts as up again: the next press and release come through.
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_signals.events(),
              (std::vector<std::string>{"press", "release", "press", "release"}));
}

TEST_F(PushToTalkKeyTest, PollWaitsForTheGenericControlKey) {
    start();
    feed({{RCTRL, WM_KEYDOWN},
          {LCTRL, WM_KEYDOWN},
          {KEY_C, WM_KEYDOWN},
          {KEY_C, WM_KEYUP},
          {RCTRL, WM_KEYUP}});
    // Left Ctrl is still down: the poll counts Ctrl as held, sample after sample.
    m_gate.step(3);
    ASSERT_TRUE(m_gate.wait_sleeps(4));
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press"}));
    m_hook->set_key_state(LCTRL, false);
    m_gate.step();
    ASSERT_TRUE(m_signals.wait_count(2));
    EXPECT_EQ(m_signals.events().back(), "release");
}

TEST_F(PushToTalkKeyTest, KeyHeldPastThePollWindowIsNotLeftDead) {
    start(5);
    feed({{RCTRL, WM_KEYDOWN}, {KEY_C, WM_KEYDOWN}, {KEY_C, WM_KEYUP}});
    // The whole sampling window passes with the key held.
    m_gate.step(8);
    ASSERT_TRUE(m_gate.wait_sleeps(9));
    feed({{RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press"}));
    m_gate.step();
    ASSERT_TRUE(m_signals.wait_count(2));
    EXPECT_TRUE(polls_ended());

    // The key works again: press and release both arrive.
    m_gate.open();
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    ASSERT_TRUE(m_signals.wait_count(4));
    EXPECT_EQ(m_signals.events(),
              (std::vector<std::string>{"press", "release", "press", "release"}));
}

TEST_F(PushToTalkKeyTest, PollPastItsWindowEndsOnceTheHookDelivered) {
    start(3);
    feed({{RCTRL, WM_KEYDOWN}});
    m_gate.step(5);
    ASSERT_TRUE(m_gate.wait_sleeps(6));
    m_hook->set_key_state(RCTRL, true); // still physically held while the hook sees it up
    m_hook->push(RCTRL, WM_KEYUP);
    ASSERT_TRUE(m_hook->wait_delivered());
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release"}));
    // The poll's next sample finds the key held, then it sees KEY_DOWN clear and stops.
    m_gate.step();
    EXPECT_TRUE(polls_ended());
    EXPECT_EQ(m_gate.sleeps(), 6);
    EXPECT_EQ(m_signals.events().size(), 2u);
}

TEST_F(PushToTalkKeyTest, PausedKeyDeliversNothingThenWorksAgain) {
    start();
    m_paused = true;
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_log.count("WARN quorvel_lib::hotkey::platform: [PTT] HOOK: RCtrl UP skipped "
                          "(OTHER_KEY=false, paused=true), deferring to POLL"),
              1);
    // The poll finds the key up and clears it without a release (the press below comes
    // through only once it is clear).
    m_gate.step();
    EXPECT_TRUE(polls_ended());
    EXPECT_TRUE(m_signals.events().empty());

    m_paused = false;
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release"}));
}

TEST_F(PushToTalkKeyTest, KindChangeTakesEffectAtTheNextEventWithoutRestart) {
    start();
    ASSERT_TRUE(m_log.wait_for(STARTED_CTRL));
    EXPECT_EQ(m_hook->watched(), std::vector<std::uint32_t>{RCTRL});
    m_hotkey->set_ptt_key("RightAlt");
    // A hook that sees only the keys it watches now watches Right Alt, and Right Ctrl no more.
    EXPECT_EQ(m_hook->watched(), std::vector<std::uint32_t>{RALT});
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}, {RALT, WM_SYSKEYDOWN}, {RALT, WM_SYSKEYUP}});
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release"}));
    EXPECT_EQ(m_log.count("INFO quorvel_lib::hotkey::platform: [PTT] HOOK: RAlt UP → ON_RELEASE"),
              1);
    EXPECT_EQ(m_log.count(STARTED_CTRL), 1);
    EXPECT_EQ(m_hook->installs(), 1);
}

TEST_F(PushToTalkKeyTest, CallbacksAreSetOnceAndTheHookStartsOnce) {
    start();
    m_hotkey->register_ptt_callbacks([this] { m_signals.add("second press"); },
                                     [this] { m_signals.add("second release"); });
    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release"}));
    EXPECT_EQ(m_hook->installs(), 1);
    // Each event went on under the handle the hook was installed with.
    EXPECT_EQ(m_hook->passed_on(), 2);
}

TEST_F(PushToTalkKeyTest, FailedInstallLogsAndLeavesTheKeyDead) {
    m_hook->fail_install(true);
    start();
    ASSERT_TRUE(
        m_log.wait_for("ERROR quorvel_lib::hotkey::platform: Failed to install keyboard hook"));
    // The hook thread ended before the hook was told to quit: it never ran a message loop.
    EXPECT_TRUE(m_threads.wait_all_returned());
    EXPECT_EQ(m_hook->installs(), 0);
    EXPECT_EQ(m_log.count(STARTED_CTRL), 0);
}

// The kind a setting gives, as the key logs it when it is set and when its hook starts, and
// the one key it then watches.
TEST(PttKeySetting, KindWatchedKeyAndLogLine) {
    struct Row {
        const char* text;
        PttKey kind;
        const char* started; // the kind in the hook's start line
    };
    const Row rows[] = {{"RightCtrl", PttKey::RightCtrl, "Right Ctrl"},
                        {"Fn", PttKey::Fn, "Right Alt (Fn unsupported)"},
                        {"RightAlt", PttKey::RightAlt, "Right Alt"},
                        {"rightctrl", PttKey::RightAlt, "Right Alt"},
                        {"RightCtrl ", PttKey::RightAlt, "Right Alt"},
                        {"", PttKey::RightAlt, "Right Alt"},
                        {"fn", PttKey::RightAlt, "Right Alt"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        LogCapture log;
        auto hook = std::make_shared<FakeKeyboardHook>();
        Signals signals;
        test::SpawnedThreads threads;
        PushToTalkKeyOptions options;
        options.poll_interval = 1ms;
        options.spawn_thread = threads.port();
        auto hotkey = PushToTalkKey::create(hook, options);
        hotkey->set_ptt_key(row.text);
        EXPECT_EQ(ptt_key_from_setting(row.text), row.kind);
        EXPECT_EQ(log.count("INFO quorvel_lib::hotkey: [hotkey] PTT key set to '" +
                            std::string(row.text) +
                            "' (mode=" + std::to_string(static_cast<int>(row.kind)) + ")"),
                  1);
        hotkey->register_ptt_callbacks([&] { signals.add("press"); },
                                       [&] { signals.add("release"); });
        EXPECT_TRUE(log.wait_for("INFO quorvel_lib::hotkey::platform: Native PTT hotkey started (" +
                                 std::string(row.started) + ")"));

        const std::uint32_t watched = row.kind == PttKey::RightCtrl ? RCTRL : RALT;
        const std::uint32_t other = watched == RCTRL ? RALT : RCTRL;
        hook->press(other);
        hook->release(other);
        ASSERT_TRUE(hook->wait_delivered());
        EXPECT_TRUE(signals.events().empty());
        hook->press(watched);
        hook->release(watched);
        ASSERT_TRUE(hook->wait_delivered());
        EXPECT_EQ(signals.events(), (std::vector<std::string>{"press", "release"}));

        hook->post_quit();
        EXPECT_TRUE(threads.wait_all_returned());
    }
}

// Hook and polls race for every release; the exchange on KEY_DOWN keeps each single.
TEST_F(PushToTalkKeyTest, EveryPressGetsExactlyOneRelease) {
    start(20);
    m_gate.open();
    constexpr int PRESSES = 200;
    for (int i = 0; i < PRESSES; ++i) {
        m_hook->press(RCTRL);
        if (i % 3 == 0) {
            m_hook->press(KEY_C);
            m_hook->release(KEY_C);
        }
        ASSERT_TRUE(m_hook->wait_delivered());
        // The press found the key up, whoever delivered the release before it.
        const auto so_far = m_signals.events();
        ASSERT_GT(so_far.size(), 2 * static_cast<std::size_t>(i));
        ASSERT_EQ(so_far[2 * static_cast<std::size_t>(i)], "press");
        m_hook->release(RCTRL);
        ASSERT_TRUE(m_hook->wait_delivered());
        ASSERT_TRUE(m_signals.wait_count(2 * static_cast<std::size_t>(i + 1)));
    }
    auto events = m_signals.events();
    ASSERT_EQ(events.size(), 2u * PRESSES);
    for (int i = 0; i < PRESSES; ++i) {
        EXPECT_EQ(events[2 * i], "press");
        EXPECT_EQ(events[2 * i + 1], "release");
    }
}

// The fake hook, with a hand in the key-state sample a poll takes: the test can act inside
// it, between what the sample read and what the poll does with it.
class SampleHook final : public platform::KeyboardHook {
public:
    explicit SampleHook(std::shared_ptr<FakeKeyboardHook> keys)
        : m_keys(std::move(keys)) {}
    platform::HookHandle set_windows_hook_ex(platform::HookProc proc) override {
        return m_keys->set_windows_hook_ex(std::move(proc));
    }
    std::intptr_t call_next_hook_ex(platform::HookHandle hook, int nCode, std::uintptr_t wParam,
                                    std::intptr_t lParam) override {
        return m_keys->call_next_hook_ex(hook, nCode, wParam, lParam);
    }
    int get_message() override { return m_keys->get_message(); }
    void post_quit() override { m_keys->post_quit(); }
    std::int16_t get_async_key_state(int vk) override {
        const std::int16_t state = m_keys->get_async_key_state(vk);
        std::function<void()> act;
        {
            std::lock_guard lock(m_mutex);
            act = std::exchange(m_after_next_sample, nullptr);
        }
        if (act) {
            act();
        }
        return state;
    }
    // Runs `act` once, inside the next sample, after the state was read.
    void after_next_sample(std::function<void()> act) {
        std::lock_guard lock(m_mutex);
        m_after_next_sample = std::move(act);
    }

private:
    const std::shared_ptr<FakeKeyboardHook> m_keys;
    std::mutex m_mutex;
    std::function<void()> m_after_next_sample; // guarded by m_mutex
};

// A poll whose sample saw the key up just before the next press is too late for its own
// press, and must not end the next one: that press ends at its own release.
TEST_F(PushToTalkKeyTest, APollLateForItsPressLeavesTheNextPressHeld) {
    auto keys = std::make_shared<SampleHook>(m_hook);
    PushToTalkKeyOptions options;
    options.poll_interval = 1ms;
    options.sleep = [this](std::chrono::milliseconds) {
        m_gate.sleep();
    };
    options.spawn_thread = m_threads.port();
    options.shortcuts_paused = &m_paused;
    m_hotkey = PushToTalkKey::create(keys, options);
    m_hotkey->set_ptt_key("RightCtrl");
    m_hotkey->register_ptt_callbacks([this] { m_signals.add("press"); },
                                     [this] { m_signals.add("release"); });

    feed({{RCTRL, WM_KEYDOWN}, {RCTRL, WM_KEYUP}});
    ASSERT_TRUE(m_gate.wait_sleeps(1)); // the first press's poll waits for its sample
    // Its sample reads the key up; before it acts on that, the key goes down again.
    std::promise<void> pressed_again;
    keys->after_next_sample([&] {
        feed({{RCTRL, WM_KEYDOWN}});
        pressed_again.set_value();
    });
    m_gate.step();
    pressed_again.get_future().wait();
    ASSERT_TRUE(m_threads.wait_running_at_most(2)); // the first poll ended: hook and second

    EXPECT_EQ(m_signals.events(), (std::vector<std::string>{"press", "release", "press"}));
    EXPECT_EQ(m_log.count(POLL_TAKEOVER), 0);
    feed({{RCTRL, WM_KEYUP}});
    EXPECT_EQ(m_signals.events(),
              (std::vector<std::string>{"press", "release", "press", "release"}));
}

} // namespace
} // namespace quorvel
