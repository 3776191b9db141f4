#include "tests/unit/src/dictation/fake_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace quorvel::test {
namespace {

// The global-shortcut facility as the shortcuts see it: texts with a plus sign or a single
// known key parse; registrations are kept with their handlers and ids, and a text that is
// registered already is refused, as the real facility refuses a combination it holds.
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
        p.register_shortcut = [this](const std::string& text, std::function<void(bool)> handler) {
            return add(text, std::move(handler));
        };
        p.unregister_shortcut = [this](const std::string& text) -> Status {
            std::lock_guard lock(m_mutex);
            for (auto it = m_registrations.begin(); it != m_registrations.end(); ++it) {
                if (it->second.text == text) {
                    m_registrations.erase(it);
                    return {};
                }
            }
            return fail("not registered");
        };
        p.unregister_registration = [this](ShortcutId id) -> Status {
            std::lock_guard lock(m_mutex);
            if (m_registrations.erase(id) == 0) {
                return fail("the registration is gone");
            }
            return {};
        };
        p.now_ms = [this] {
            return now.load();
        };
        return p;
    }

    // A registration made by another part of the program (the web-page shortcut, say).
    Result<ShortcutId> add(const std::string& text, std::function<void(bool)> handler) {
        std::lock_guard lock(m_mutex);
        if (text == held_elsewhere) {
            return fail("already held by another program");
        }
        for (const auto& [id, registration] : m_registrations) {
            if (registration.text == text) {
                return fail(text + " is already registered");
            }
        }
        m_registrations.emplace(m_next_id, Registration{text, std::move(handler)});
        return m_next_id++;
    }

    bool registered(const std::string& text) {
        std::lock_guard lock(m_mutex);
        return std::any_of(m_registrations.begin(), m_registrations.end(),
                           [&](const auto& entry) { return entry.second.text == text; });
    }
    // Delivers a press or release as the facility would, on the caller's thread; a shortcut
    // that is no longer registered gets nothing (the grab is gone).
    void deliver(const std::string& text, bool pressed) {
        std::function<void(bool)> handler;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& [id, registration] : m_registrations) {
                if (registration.text == text) {
                    handler = registration.handler;
                }
            }
        }
        if (handler) {
            handler(pressed);
        }
    }

    std::atomic<uint64_t> now{1'700'000'000'000};
    std::string held_elsewhere;

private:
    struct Registration {
        std::string text;
        std::function<void(bool)> handler;
    };
    std::mutex m_mutex;
    std::map<ShortcutId, Registration> m_registrations; // guarded by m_mutex
    ShortcutId m_next_id = 1;                           // guarded by m_mutex
};

class ShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        flow = DictationFlow::create(world.ports(), FakeWorld::fast_options());
        shortcuts = DictationShortcuts::create(facility.ports(), flow);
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
    std::shared_ptr<DictationShortcuts> shortcuts;
};

TEST_F(ShortcutsTest, PressesCloserThanTheDebounceAreIgnored) {
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "CmdOrCtrl+Shift+D";
    shortcuts->register_dictation_shortcut(settings);
    ASSERT_TRUE(facility.registered("CmdOrCtrl+Shift+D"));
    world.token_store_fails = "locked"; // every start ends at the token check: quick, recordless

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
        // A press that passes starts its thread on this one; an ignored press starts none.
        const FakeWorld::ThreadNumbers press =
            world.threads_started_by([&] { facility.deliver("CmdOrCtrl+Shift+D", true); });
        EXPECT_EQ(LAST_SHORTCUT_PRESS_MS.load() != before, step.expect_passes)
            << "after " << step.advance_ms << " ms";
        ASSERT_TRUE(world.wait_returned(press));
        facility.deliver("CmdOrCtrl+Shift+D", false);
        world.join_all();
    }
    EXPECT_EQ(count("Shortcut pressed: start recording"), 3);
}

TEST_F(ShortcutsTest, ShortcutDrivesADictationAndEscapeCancelsIt) {
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "Ctrl+Alt+Space";
    // The flow's Escape ports are the shortcuts' own, as the program wires them.
    flow = DictationFlow::create(world.ports_with_escape_through(&shortcuts),
                                 FakeWorld::fast_options());
    shortcuts = DictationShortcuts::create(facility.ports(), flow);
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
        shortcuts = DictationShortcuts::create(facility.ports(), flow);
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

// The user's own shortcuts may be Escape variants: the dictation shortcut "Ctrl+Escape" and
// the web-page shortcut "Alt+Escape". The cancel leaves them to their owners: after two
// dictations both still work, and Escape still cancels.
TEST_F(ShortcutsTest, TheCancelLeavesTheUsersOwnEscapeShortcutsAlone) {
    flow = DictationFlow::create(world.ports_with_escape_through(&shortcuts),
                                 FakeWorld::fast_options());
    shortcuts = DictationShortcuts::create(facility.ports(), flow);
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "Ctrl+Escape";
    shortcuts->register_dictation_shortcut(settings);
    std::atomic<int> web_pages = 0;
    ASSERT_TRUE(facility.add("Alt+Escape", [&](bool pressed) { web_pages += pressed ? 1 : 0; }));

    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        facility.now += 1000; // past the debounce
        facility.deliver("Ctrl+Escape", true);
        ASSERT_TRUE(world.wait_until([&] { return count("Recording started") == dictation; }));
        ASSERT_TRUE(world.wait_until([&] { return facility.registered("AltGr+Escape"); }));
        facility.deliver("Ctrl+Escape", false);
        ASSERT_TRUE(world.wait_until([&] {
            return count("Waiting for streaming transcription to complete...") == dictation;
        }));
        world.sessions().back().on_done("dictation " + std::to_string(dictation));
        ASSERT_TRUE(world.wait_until([&] { return world.rows().size() == size_t(dictation); }));
        world.join_all();
        EXPECT_TRUE(facility.registered("Ctrl+Escape"));
        EXPECT_TRUE(facility.registered("Alt+Escape"));
        EXPECT_FALSE(facility.registered("Escape"));
        EXPECT_FALSE(facility.registered("AltGr+Escape"));
    }
    facility.deliver("Alt+Escape", true);
    EXPECT_EQ(web_pages.load(), 1);
    // Both variants were taken at each start, and said so.
    EXPECT_EQ(count("Ctrl+Escape cannot cancel a recording: Ctrl+Escape is already registered"), 2);
    EXPECT_EQ(count("Alt+Escape cannot cancel a recording: Alt+Escape is already registered"), 2);

    // A third dictation, cancelled by the bare Escape.
    facility.now += 1000;
    facility.deliver("Ctrl+Escape", true);
    ASSERT_TRUE(world.wait_until([&] { return facility.registered("Escape"); }));
    facility.deliver("Escape", true);
    ASSERT_TRUE(world.wait_log("Cancelling recording..."));
    world.join_all();
    EXPECT_FALSE(facility.registered("Escape"));
    EXPECT_TRUE(facility.registered("Ctrl+Escape"));
    EXPECT_TRUE(facility.registered("Alt+Escape"));
    EXPECT_EQ(world.rows().size(), 2u);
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
    const FakeWorld::ThreadNumbers press = world.threads_started_by([&] { flow->on_ptt_press(); });
    shortcuts->on_dictation_shortcut(true);
    EXPECT_EQ(LAST_SHORTCUT_PRESS_MS.load(), facility.now.load());
    {
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    ASSERT_TRUE(world.wait_returned(press));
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
        auto s = DictationShortcuts::create(f.ports(), DictationFlow::create(w.ports()));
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
