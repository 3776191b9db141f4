#include "tests/unit/dictation/fake_world.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel::test {
namespace {

// The global-shortcut facility as the shortcuts see it: texts with a plus sign or a single
// known key parse; registrations are kept with their handlers.
class FakeShortcutFacility {
public:
    GlobalShortcutPorts ports() {
        GlobalShortcutPorts p;
        p.parse = [](const std::string& text) -> Status {
            if (text == "Escape" || (text.find('+') != std::string::npos && text.back() != '+')) {
                return {};
            }
            return fail("unknown key `" + text + "`");
        };
        p.register_shortcut = [this](const std::string& text,
                                     std::function<void(bool)> handler) -> Status {
            std::lock_guard lock(m_mutex);
            if (text == held_elsewhere) {
                return fail("already held by another program");
            }
            m_handlers[text] = std::move(handler);
            return {};
        };
        p.unregister_shortcut = [this](const std::string& text) -> Status {
            std::lock_guard lock(m_mutex);
            if (m_handlers.erase(text) == 0) {
                return fail("not registered");
            }
            return {};
        };
        p.now_ms = [this] {
            return now.load();
        };
        return p;
    }

    bool registered(const std::string& text) {
        std::lock_guard lock(m_mutex);
        return m_handlers.contains(text);
    }
    // Delivers a press or release as the facility would, on the caller's thread; a shortcut
    // that is no longer registered gets nothing (the grab is gone).
    void deliver(const std::string& text, bool pressed) {
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_handlers.find(text);
            if (found == m_handlers.end()) {
                return;
            }
            handler = found->second;
        }
        handler(pressed);
    }

    std::atomic<uint64_t> now{1'700'000'000'000};
    std::string held_elsewhere;

private:
    std::mutex m_mutex;
    std::map<std::string, std::function<void(bool)>> m_handlers;
};

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        flow = DictationFlow::create(world.ports(), FakeWorld::fast_options());
        shortcuts = Shortcuts::create(facility.ports(), flow);
    }
    void TearDown() override { world.join_all(); }

    std::vector<std::string> lines() { return world.logs(); }
    long count(const std::string& line) {
        auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }

    FakeWorld world;
    FakeShortcutFacility facility;
    std::shared_ptr<DictationFlow> flow;
    std::shared_ptr<Shortcuts> shortcuts;
};

TEST_F(ShortcutsTest, PressesCloserThanTheDebounceAreIgnored) {
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "CmdOrCtrl+Shift+D";
    shortcuts->register_dictation_shortcut(settings);
    ASSERT_TRUE(facility.registered("CmdOrCtrl+Shift+D"));
    world.token.reset(); // every start ends at the token check: quick and recordless

    struct Step {
        int64_t advance_ms;
        bool expect_passes; // passes the debounce (LAST_SHORTCUT_PRESS_MS moves)
    };
    const std::vector<Step> steps = {
        {0, true},      // first press
        {300, false},   // 300 ms later: ignored without a log
        {199, false},   // 499 ms after the accepted one: still ignored
        {1, true},      // exactly 500 ms
        {-10000, true}, // clock set back: the unsigned difference is huge
    };
    for (const auto& step : steps) {
        facility.now += step.advance_ms;
        const uint64_t before = LAST_SHORTCUT_PRESS_MS.load();
        facility.deliver("CmdOrCtrl+Shift+D", true);
        EXPECT_EQ(LAST_SHORTCUT_PRESS_MS.load() != before, step.expect_passes)
            << "after " << step.advance_ms << " ms";
        ASSERT_TRUE(world.wait_until([&] { return !flow->press_in_progress(); }));
        facility.deliver("CmdOrCtrl+Shift+D", false);
        world.join_all();
        world.token.reset(); // later starts end at the token check: quick and recordless
    }
    EXPECT_EQ(count("Shortcut pressed: start recording"), 3);
}

TEST_F(ShortcutsTest, ShortcutDrivesADictationAndEscapeCancelsIt) {
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "Ctrl+Alt+Space";
    shortcuts->register_dictation_shortcut(settings);
    // The flow's Escape ports are the shortcuts' own, as the program wires them.
    flow = DictationFlow::create(world.ports_with_escape_through(&shortcuts),
                                 FakeWorld::fast_options());
    shortcuts = Shortcuts::create(facility.ports(), flow);
    shortcuts->register_dictation_shortcut(settings);

    facility.deliver("Ctrl+Alt+Space", true);
    ASSERT_TRUE(world.wait_log("Recording started"));
    ASSERT_TRUE(world.wait_until([&] { return facility.registered("Escape"); }));
    facility.deliver("Escape", true);
    facility.deliver("Escape", false); // held and released: still one cancel
    ASSERT_TRUE(world.wait_log("Cancelling recording..."));
    world.join_all();
    EXPECT_FALSE(facility.registered("Escape"));
    EXPECT_EQ(count("Escape triggered"), 1);
    // The release after the cancel does nothing.
    facility.deliver("Ctrl+Alt+Space", false);
    world.join_all();
    EXPECT_EQ(count("Shortcut released: stop recording"), 0);
    EXPECT_TRUE(world.rows().empty());
}

// With the push-to-talk key still held, Escape arrives with its modifier.
TEST_F(ShortcutsTest, EscapeCancelsWithThePushToTalkModifierHeld) {
    for (const std::string variant : {"Ctrl+Escape", "Alt+Escape", "AltGr+Escape"}) {
        SCOPED_TRACE(variant);
        flow = DictationFlow::create(world.ports_with_escape_through(&shortcuts),
                                     FakeWorld::fast_options());
        shortcuts = Shortcuts::create(facility.ports(), flow);
        const long started_before = count("Recording started");
        const long cancels_before = count("Cancelling recording...");

        flow->accept_press("Shortcut pressed: start recording");
        ASSERT_TRUE(
            world.wait_until([&] { return count("Recording started") == started_before + 1; }));
        ASSERT_TRUE(world.wait_until([&] { return facility.registered(variant); }));
        facility.deliver(variant, true);
        ASSERT_TRUE(world.wait_until(
            [&] { return count("Cancelling recording...") == cancels_before + 1; }));
        world.join_all();
        for (const char* text : ESCAPE_SHORTCUT_VARIANTS) {
            EXPECT_FALSE(facility.registered(text)) << text;
        }
    }
    EXPECT_TRUE(world.rows().empty());
}

TEST_F(ShortcutsTest, ReleaseWithoutAnAcceptedPressDoesNothing) {
    shortcuts->on_dictation_shortcut(false);
    world.join_all();
    EXPECT_TRUE(lines().empty());
}

TEST_F(ShortcutsTest, EscapeWhileNotRecordingOnlyLogs) {
    shortcuts->on_escape_shortcut(true);
    world.join_all();
    EXPECT_EQ(lines(), std::vector<std::string>{"Escape triggered"});
}

TEST_F(ShortcutsTest, ShortcutPressDuringAPushToTalkStartIsRefusedButDebounced) {
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    world.settings.sound_enabled = true;
    world.start_cue = [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return go; });
    };
    flow->on_ptt_press();
    shortcuts->on_dictation_shortcut(true);
    EXPECT_EQ(LAST_SHORTCUT_PRESS_MS.load(), facility.now.load());
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(world.wait_until([&] { return !flow->press_in_progress(); }));
    // The ignored shortcut press's release takes the push-to-talk press's hold.
    shortcuts->on_dictation_shortcut(false);
    ASSERT_TRUE(world.wait_log("Waiting for streaming transcription to complete..."));
    world.sessions().at(0).on_done(std::string("via shortcut release"));
    ASSERT_TRUE(world.wait_event("history-updated"));
    world.join_all();
    EXPECT_EQ(count("Shortcut pressed: start recording"), 0);
    EXPECT_EQ(count("Shortcut released: stop recording"), 1);
    EXPECT_EQ(world.rows().size(), 1u);
}

TEST_F(ShortcutsTest, RegistrationAndChangeLogAsTheyShould) {
    struct Case {
        const char* name;
        std::string old_shortcut;
        std::string new_shortcut;
        std::string held_elsewhere;
        std::vector<std::string> expected_logs;
        bool new_registered;
    };
    const std::vector<Case> cases = {
        {"empty to empty", "", "", "", {"Registered new shortcut: "}, false},
        {"set to empty",
         "CmdOrCtrl+Shift+B",
         "",
         "",
         {"Unregistered old shortcut: CmdOrCtrl+Shift+B", "Registered new shortcut: "},
         false},
        {"empty to valid", "", "Alt+Q", "", {"Registered new shortcut: Alt+Q"}, true},
        {"valid to invalid",
         "Alt+Q",
         "Hyper",
         "",
         {"Unregistered old shortcut: Alt+Q", "Invalid shortcut 'Hyper': unknown key `Hyper`",
          "Registered new shortcut: Hyper"},
         false},
        {"held by another program",
         "",
         "Alt+W",
         "Alt+W",
         {"Registered new shortcut: Alt+W"},
         false},
    };
    for (const auto& c : cases) {
        FakeWorld w;
        FakeShortcutFacility f;
        f.held_elsewhere = c.held_elsewhere;
        auto s = Shortcuts::create(f.ports(), DictationFlow::create(w.ports()));
        AppSettings old_settings = AppSettings::defaults();
        old_settings.shortcut = c.old_shortcut;
        s->register_dictation_shortcut(old_settings);
        AppSettings next = AppSettings::defaults();
        next.shortcut = c.new_shortcut;
        s->change_dictation_shortcut(c.old_shortcut, next);
        EXPECT_EQ(w.logs(), c.expected_logs) << c.name;
        EXPECT_EQ(f.registered(c.new_shortcut), c.new_registered) << c.name;
        if (!c.old_shortcut.empty() && c.old_shortcut != c.new_shortcut) {
            EXPECT_FALSE(f.registered(c.old_shortcut)) << c.name;
        }
    }
}

} // namespace
} // namespace quorvel::test
