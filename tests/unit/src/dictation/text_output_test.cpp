// Text output on the recording key simulator: the key sequences, the waits between them
// (recorded in the same log as the keys), the failure texts, the ordered queue and the
// fallback's claim per dictation. The queue's threads come from the test's thread port, so
// a test knows when every text has been put in.
#include "src/dictation/dictation_output.h"

#include "platform/key_simulator/key_simulator_fake.h"
#include "platform/log/log.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/spawned_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::ActionLog;
using platform::FakeKeySimulator;
using test::LogCapture;
using Lines = std::vector<std::string>;

// The application side of the output: a one-slot state registry, a clipboard and the
// overlay re-raise, all writing into the simulator's action log, and the threads of the
// output's queue and fallbacks.
class Host {
public:
    explicit Host(bool registered = true) {
        if (registered) {
            m_slot = std::make_shared<KeySimulatorState>(std::make_unique<FakeKeySimulator>(m_log));
        }
    }

    TextOutputHost host() {
        TextOutputHost h;
        h.find_key_simulator = [this] {
            std::lock_guard lock(m_mutex);
            return m_slot;
        };
        h.register_key_simulator = [this](std::shared_ptr<KeySimulatorState> s) {
            std::lock_guard lock(m_mutex);
            if (!m_slot) {
                m_slot = std::move(s);
            }
        };
        h.create_key_simulator = [this]() -> Result<std::unique_ptr<platform::KeySimulator>> {
            ++m_creations;
            if (!m_create_error.empty()) {
                return fail(m_create_error);
            }
            auto sim = std::make_unique<FakeKeySimulator>(m_log);
            m_created = sim.get();
            return sim;
        };
        h.write_clipboard = [this](std::string text) {
            m_log->add("clipboard " + text);
            std::lock_guard lock(m_mutex);
            m_clipboard = std::move(text);
        };
        h.reraise_overlay = [this] {
            m_log->add("reraise overlay");
        };
        h.own_window = m_own_window;
        h.spawn_thread = m_threads.port();
        return h;
    }

    // Waits until the output has put in every text it was given and every fallback has
    // ended its watch.
    [[nodiscard]] bool wait_output_done() { return m_threads.wait_all_returned(); }

    FakeKeySimulator& registered() { return static_cast<FakeKeySimulator&>(*m_slot->simulator); }

    std::shared_ptr<ActionLog> m_log = std::make_shared<ActionLog>();
    std::mutex m_mutex;
    std::shared_ptr<KeySimulatorState> m_slot; // guarded by m_mutex
    std::string m_clipboard;                   // guarded by m_mutex
    std::atomic<int> m_creations{0};
    std::string m_create_error;
    FakeKeySimulator* m_created = nullptr;
    // The program's own windows, as the shell would name them; empty: none.
    std::function<std::optional<std::string>(const std::vector<std::uint64_t>&)> m_own_window;
    // Last: it joins the output's threads before what they use goes.
    test::SpawnedThreads m_threads;
};

// Waits are recorded, not slept.
TextOutputTiming recorded(Host& host) {
    TextOutputTiming t;
    t.sleep = [log = host.m_log](std::chrono::milliseconds d) {
        log->add("sleep " + std::to_string(d.count()));
    };
    return t;
}

// Waits recorded, and texts put in as soon as they are queued.
TextOutputTiming quick(Host& host) {
    TextOutputTiming t = recorded(host);
    t.sentence_delay = 0ms;
    return t;
}

std::string ch(char32_t c) {
    return FakeKeySimulator::describe_char(c);
}

TEST(TypeText, TypesNamedKeysAndCharactersWithFiveMsAfterEach) {
    Host host;
    LogCapture log;
    ASSERT_TRUE(type_text(host.host(), "a\tb\nc d", recorded(host)));
    EXPECT_EQ(host.m_log->lines(),
              (Lines{ch('a'), "sleep 5", "click Tab", "sleep 5", ch('b'), "sleep 5", "click Return",
                     "sleep 5", ch('c'), "sleep 5", "click Space", "sleep 5", ch('d'), "sleep 5"}));
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Typed 7 characters directly"), 1);
}

TEST(TypeText, CountsUnicodeScalarValues) {
    struct Row {
        std::string text;
        Lines keys;
    };
    const std::vector<Row> rows = {
        {"中文字", {ch(U'中'), ch(U'文'), ch(U'字')}},
        {"", {}},
        {"\r", {ch(U'\r')}},
        {"ö😀", {ch(U'ö'), ch(U'\U0001F600')}},
        {"\xff"
         "a",
         {ch(U'\uFFFD'), ch('a')}},
        {"\xe4\xb8", {ch(U'\uFFFD'), ch(U'\uFFFD')}},
    };
    for (const Row& row : rows) {
        Host host;
        LogCapture log;
        TextOutputTiming timing = recorded(host);
        timing.sleep = [](std::chrono::milliseconds) {
        };
        ASSERT_TRUE(type_text(host.host(), row.text, timing));
        EXPECT_EQ(host.m_log->lines(), row.keys) << row.text;
        EXPECT_EQ(log.count("INFO quorvel_lib::paste: Typed " + std::to_string(row.keys.size()) +
                            " characters directly"),
                  1)
            << row.text;
    }
}

TEST(TypeText, FailedCharacterIsLoggedAndSkipped) {
    struct Row {
        std::string text;
        std::string failing;
        std::string warn;
    };
    const std::vector<Row> rows = {
        {"x\ty", "click Tab", "Failed to type character '\t': Failed to type tab: boom"},
        {"x\ny", "click Return", "Failed to type character '\n': Failed to type return: boom"},
        {"x y", "click Space", "Failed to type character ' ': Failed to type space: boom"},
        {"xöy", ch(U'ö'), "Failed to type character 'ö': Failed to type 'ö': boom"},
    };
    for (const Row& row : rows) {
        Host host;
        LogCapture log;
        host.registered().fail_when(
            [&](const std::string& action) { return action == row.failing ? "boom" : ""; });
        ASSERT_TRUE(type_text(host.host(), row.text, recorded(host)));
        EXPECT_EQ(host.m_log->lines(), (Lines{ch('x'), "sleep 5", "failed " + row.failing,
                                              "sleep 5", ch('y'), "sleep 5"}));
        EXPECT_EQ(log.count("WARN quorvel_lib::paste: " + row.warn), 1) << row.text;
        EXPECT_EQ(log.count("INFO quorvel_lib::paste: Typed 3 characters directly"), 1);
    }
}

TEST(SimulatePaste, PressesControlClicksVAndReleases) {
    Host host;
    LogCapture log;
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", recorded(host)));
    EXPECT_EQ(host.m_log->lines(),
              (Lines{"press Control", "sleep 20", "click vk 0x56", "sleep 20", "release Control"}));
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Paste simulated"), 1);
}

TEST(SimulatePaste, FailuresReportTheFirstErrorAndNeverLeaveControlDown) {
    struct Row {
        std::vector<std::string> failing;
        std::string error;
        Lines actions;
    };
    const std::vector<Row> rows = {
        {{"press Control"}, "Failed to press modifier: boom", {"failed press Control"}},
        {{"click vk 0x56"},
         "Failed to click V: boom",
         {"press Control", "sleep 20", "failed click vk 0x56", "release Control"}},
        // A failed release is tried once more.
        {{"release Control"},
         "Failed to release modifier: boom",
         {"press Control", "sleep 20", "click vk 0x56", "sleep 20", "failed release Control",
          "failed release Control"}},
        {{"click vk 0x56", "release Control"},
         "Failed to click V: boom",
         {"press Control", "sleep 20", "failed click vk 0x56", "failed release Control",
          "failed release Control"}},
    };
    for (const Row& row : rows) {
        Host host;
        LogCapture log;
        host.registered().fail_when([&](const std::string& action) {
            return std::find(row.failing.begin(), row.failing.end(), action) != row.failing.end()
                       ? "boom"
                       : "";
        });
        Result<Delivery> result = simulate_paste(host.host(), "pasted", recorded(host));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), row.error);
        EXPECT_EQ(host.m_log->lines(), row.actions) << row.error;
        EXPECT_EQ(log.count("INFO quorvel_lib::paste: Paste simulated"), 0);
        const bool release_failed = std::find(row.failing.begin(), row.failing.end(),
                                              "release Control") != row.failing.end();
        EXPECT_EQ(log.count("WARN quorvel_lib::paste: Releasing Control failed, trying again: "
                            "boom"),
                  release_failed ? 1 : 0);
    }
}

// Control goes up on the second try: the paste succeeds, with the first failure logged.
TEST(SimulatePaste, ReleaseThatFailsOnceIsTriedAgain) {
    Host host;
    LogCapture log;
    int releases = 0;
    host.registered().fail_when([&](const std::string& action) {
        return action == "release Control" && ++releases == 1 ? "busy" : "";
    });
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", recorded(host)));
    EXPECT_EQ(host.m_log->lines(), (Lines{"press Control", "sleep 20", "click vk 0x56", "sleep 20",
                                          "failed release Control", "release Control"}));
    EXPECT_EQ(log.count("WARN quorvel_lib::paste: Releasing Control failed, trying again: busy"),
              1);
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Paste simulated"), 1);
}

// ---- a simulator with a keyboard of its own -------------------------------------------

// Each text and each paste first follows the user's focus and ends with nothing of the
// simulator's left down; the user's held modifiers hold nothing back.
TEST(OwnKeyboard, OutputFollowsTheFocusAndReleasesEverythingWhateverTheUserHolds) {
    Host host;
    LogCapture log;
    host.registered().set_own_keyboard(true);
    host.registered().set_held_modifiers(platform::MOD_CONTROL | platform::MOD_ALT);
    TextOutputTiming timing = recorded(host);
    ASSERT_TRUE(type_text(host.host(), "ab", timing));
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", timing));
    EXPECT_EQ(host.m_log->lines(),
              (Lines{"follow focus", ch('a'), "sleep 5", ch('b'), "sleep 5", "release held keys",
                     "follow focus", "press Control", "sleep 20", "click vk 0x56", "sleep 20",
                     "release Control", "release held keys"}));
    EXPECT_EQ(log.count("INFO quorvel_lib: Output waits for held modifier keys to be released"), 0);
}

// A keyboard of its own that cannot follow the focus leaves that one output to the user's
// keyboard: the text arrives whole and in order, held back by the user's modifiers as that
// keyboard needs, with nothing left down; the next output tries its own keyboard again.
TEST(OwnKeyboard, AFocusItCannotFollowSendsThatOutputThroughTheUsersKeyboard) {
    Host host;
    LogCapture log;
    FakeKeySimulator& sim = host.registered();
    sim.set_own_keyboard(true);
    int follows = 0;
    sim.fail_when([&](const std::string& action) {
        return action == "follow focus" && ++follows <= 2 ? "window gone" : "";
    });
    TextOutputTiming timing = recorded(host);
    int polls = 0;
    timing.sleep = [&](std::chrono::milliseconds d) {
        host.m_log->add("sleep " + std::to_string(d.count()));
        // The user lets go after the second look.
        if (d == timing.modifier_poll && ++polls % 2 == 0) {
            sim.set_held_modifiers(0);
        }
    };
    sim.set_held_modifiers(platform::MOD_CONTROL);
    auto typed = type_text(host.host(), "a b", timing);
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_EQ(*typed, Delivery::Delivered);
    sim.set_held_modifiers(platform::MOD_ALT);
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", timing));
    EXPECT_TRUE(sim.keys_down().empty());
    // Its own keyboard again: the held Control holds nothing back.
    sim.set_held_modifiers(platform::MOD_CONTROL);
    ASSERT_TRUE(type_text(host.host(), "c", timing));
    EXPECT_EQ(host.m_log->lines(), (Lines{"failed follow focus",
                                          "user keyboard",
                                          "sleep 20",
                                          "sleep 20",
                                          ch('a'),
                                          "sleep 5",
                                          "click Space",
                                          "sleep 5",
                                          ch('b'),
                                          "sleep 5",
                                          "failed follow focus",
                                          "user keyboard",
                                          "sleep 20",
                                          "sleep 20",
                                          "press Control",
                                          "sleep 20",
                                          "click vk 0x56",
                                          "sleep 20",
                                          "release Control",
                                          "follow focus",
                                          ch('c'),
                                          "sleep 5",
                                          "release held keys"}));
    EXPECT_TRUE(sim.keys_down().empty());
    EXPECT_EQ(log.count("WARN quorvel_lib::paste: Failed to reach the focused window: window gone; "
                        "this output goes through the user's keyboard"),
              2);
    EXPECT_EQ(log.count("INFO quorvel_lib: Output waits for held modifier keys to be released"), 2);
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Typed 3 characters directly"), 1);
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Paste simulated"), 1);
}

// The same through the queue: a sentence whose focus cannot be followed is put in whole and
// reported done, not dropped.
TEST(OwnKeyboard, ASentenceWhoseFocusCannotBeFollowedIsStillPutIn) {
    Host host;
    LogCapture log;
    host.registered().set_own_keyboard(true);
    host.registered().fail_when(
        [](const std::string& action) { return action == "follow focus" ? "window gone" : ""; });
    auto output = TextOutput::create(host.host(), quick(host));
    DictationOutput::create(output, true)->instant_paste("hi");
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_EQ(host.m_log->lines(), (Lines{"failed follow focus", "user keyboard", ch('h'),
                                          "sleep 5", ch('i'), "sleep 5", "reraise overlay"}));
    EXPECT_TRUE(host.registered().keys_down().empty());
    EXPECT_EQ(log.count("INFO quorvel_lib: Direct typing done: hi"), 1);
    EXPECT_EQ(log.count("ERROR quorvel_lib: Direct typing failed: Failed to reach the focused "
                        "window: window gone"),
              0);
}

// A key left down after an output is released once more; a second failure is logged.
TEST(OwnKeyboard, KeysLeftDownAreReleasedAgain) {
    struct Row {
        int failures;
        Lines tail;
        int warns;
        int errors;
    };
    const Row rows[] = {
        {0, {"release held keys"}, 0, 0},
        {1, {"failed release held keys", "release held keys"}, 1, 0},
        {2, {"failed release held keys", "failed release held keys"}, 1, 1},
    };
    for (const Row& row : rows) {
        Host host;
        LogCapture log;
        host.registered().set_own_keyboard(true);
        int failed = 0;
        host.registered().fail_when([&](const std::string& action) {
            return action == "release held keys" && failed++ < row.failures ? "key 37 down" : "";
        });
        ASSERT_TRUE(type_text(host.host(), "a", recorded(host)));
        Lines expected = {"follow focus", ch('a'), "sleep 5"};
        expected.insert(expected.end(), row.tail.begin(), row.tail.end());
        EXPECT_EQ(host.m_log->lines(), expected) << row.failures;
        EXPECT_EQ(log.count("WARN quorvel_lib::paste: Releasing keys failed, trying again: key 37 "
                            "down"),
                  row.warns);
        EXPECT_EQ(log.count("ERROR quorvel_lib::paste: Keys left down after the output: key 37 "
                            "down"),
                  row.errors);
    }
}

// Live typing is off only where the simulator shares the user's keyboard, and then the
// reason is logged once, when the simulator is made.
TEST(OwnKeyboard, SharedKeyboardIsReportedOnceAtCreation) {
    for (const bool own : {false, true}) {
        LogCapture log;
        auto sim = std::make_unique<FakeKeySimulator>();
        sim->set_own_keyboard(own);
        KeySimulatorState state(std::move(sim));
        const int warns =
            log.count("WARN quorvel_lib::paste: Live typing is off (the recording fake has no "
                      "keyboard of its own): output waits while modifier keys are held");
        EXPECT_EQ(warns, own ? 0 : 1) << own;
        EXPECT_EQ(log.lines().size(), own ? 0u : 1u);
    }
}

TEST(KeySimulatorState, CreatedOnFirstUseAndRetriedAfterAFailure) {
    Host host(false);
    LogCapture log;
    host.m_create_error = "cannot open X display";
    Result<Delivery> typed = type_text(host.host(), "a", recorded(host));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(), "cannot open X display");
    Result<Delivery> pasted = simulate_paste(host.host(), "pasted", recorded(host));
    ASSERT_FALSE(pasted);
    EXPECT_EQ(pasted.error().text(), "cannot open X display");
    EXPECT_EQ(host.m_creations, 2);

    host.m_create_error.clear();
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", recorded(host)));
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", recorded(host)));
    ASSERT_TRUE(type_text(host.host(), "a", recorded(host)));
    EXPECT_EQ(host.m_creations, 3);
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Key simulator state created on first use"), 1);
}

TEST(KeySimulatorState, TypeTextCreatesItSilently) {
    Host host(false);
    LogCapture log;
    ASSERT_TRUE(type_text(host.host(), "a", recorded(host)));
    EXPECT_EQ(host.m_creations, 1);
    EXPECT_EQ(log.count("INFO quorvel_lib::paste: Key simulator state created on first use"), 0);
    EXPECT_EQ(host.m_log->lines(), (Lines{ch('a'), "sleep 5"}));
}

TEST(KeySimulatorState, MissingAfterCreationIsAnError) {
    Host host(false);
    TextOutputHost h = host.host();
    h.register_key_simulator = [](std::shared_ptr<KeySimulatorState>) {
    };
    Result<Delivery> typed = type_text(h, "a", recorded(host));
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(), "Key simulator not initialized");
}

// ---- the ordered queue ----------------------------------------------------------------

TEST(TextOutputQueue, SentencesArePutInInArrivalOrderEachWithItsOwnClipboardText) {
    Host host;
    LogCapture log;
    auto output = TextOutput::create(host.host(), quick(host));
    auto dictation = DictationOutput::create(output, false);
    dictation->instant_paste("one");
    dictation->instant_paste("two");
    dictation->instant_paste("");
    ASSERT_TRUE(host.wait_output_done());
    const Lines paste = {"sleep 350", "press Control",   "sleep 20",       "click vk 0x56",
                         "sleep 20",  "release Control", "reraise overlay"};
    Lines expected;
    for (const char* text : {"one", "two", ""}) {
        expected.push_back(std::string("clipboard ") + text);
        expected.insert(expected.end(), paste.begin(), paste.end());
    }
    EXPECT_EQ(host.m_log->lines(), expected);
    EXPECT_EQ(host.m_clipboard, "");
    const Lines lines = log.lines();
    auto at = [&](const std::string& l) {
        return std::find(lines.begin(), lines.end(), l);
    };
    EXPECT_LT(at("INFO quorvel_lib: Instant paste done: one"),
              at("INFO quorvel_lib: Instant paste done: two"));
    EXPECT_NE(at("INFO quorvel_lib: Instant paste done: "), lines.end());
}

TEST(TextOutputQueue, TypedSentencesKeepTheirOrderAcrossDictations) {
    Host host;
    LogCapture log;
    TextOutputTiming timing = quick(host);
    timing.sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d / 5);
    };
    auto output = TextOutput::create(host.host(), timing);
    auto first = DictationOutput::create(output, true);
    auto second = DictationOutput::create(output, true);
    first->instant_paste("ab");
    second->instant_paste("c");
    first->instant_paste("d");
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_EQ(host.m_log->lines(), (Lines{ch('a'), ch('b'), "reraise overlay", ch('c'),
                                          "reraise overlay", ch('d'), "reraise overlay"}));
    EXPECT_EQ(log.count("INFO quorvel_lib: Direct typing done: ab"), 1);
}

TEST(TextOutputQueue, SentenceWaitsItsDelayAfterArrival) {
    Host host;
    TextOutputTiming timing;
    timing.sentence_delay = 40ms;
    timing.char_delay = 0ms;
    auto output = TextOutput::create(host.host(), timing);
    auto dictation = DictationOutput::create(output, true);
    const auto queued = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::time_point> typed_at{};
    host.registered().fail_when([&](const std::string&) {
        typed_at = std::chrono::steady_clock::now();
        return std::string();
    });
    dictation->instant_paste("x");
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_GE(typed_at.load() - queued, 40ms);
}

TEST(TextOutputQueue, FailedOutputIsLoggedWithItsOwnLine) {
    Host host;
    LogCapture log;
    host.registered().fail_when(
        [](const std::string& a) { return a == "press Control" ? "no keyboard" : ""; });
    auto output = TextOutput::create(host.host(), quick(host));
    auto dictation = DictationOutput::create(output, false);
    dictation->instant_paste("s");
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_EQ(log.count("ERROR quorvel_lib: Instant paste failed: Failed to press modifier: "
                        "no keyboard"),
              1);
}

// Through the user's keyboard a held modifier would turn the output into shortcuts: typing
// waits for every modifier, the paste chord for those that make it another shortcut. A
// keyboard of its own waits for none. A held key the key watch follows (KWin's held Right
// Ctrl) stops every output.
TEST(TextOutputQueue, WaitsWhileTheUserHoldsAModifier) {
    constexpr unsigned MOD_WATCHED = platform::MOD_CONTROL | platform::MOD_WATCHED_KEY;
    struct Row {
        bool own_keyboard;
        bool direct_typing;
        unsigned held;
        bool waits;
    };
    const Row rows[] = {
        {false, true, platform::MOD_CONTROL, true},
        {false, true, platform::MOD_SHIFT, true},
        {false, true, platform::MOD_ALT, true},
        {false, true, platform::MOD_SUPER, true},
        {false, true, platform::MOD_ALTGR, true},
        {false, true, 0, false},
        {false, false, platform::MOD_CONTROL, false},
        {false, false, platform::MOD_SHIFT, true},
        {false, false, platform::MOD_ALT, true},
        {false, false, platform::MOD_SUPER, true},
        {false, false, platform::MOD_ALTGR, true},
        {false, false, 0, false},
        {true, true, platform::MOD_CONTROL, false},
        {true, true, platform::MOD_ALT, false},
        {true, false, platform::MOD_ALT, false},
        {true, false, platform::MOD_SHIFT, false},
        {false, true, MOD_WATCHED, true},
        {false, false, MOD_WATCHED, true},
    };
    for (const Row& row : rows) {
        Host host;
        LogCapture log;
        host.registered().set_own_keyboard(row.own_keyboard);
        host.registered().set_held_modifiers(row.held);
        TextOutputTiming timing = quick(host);
        int polls = 0;
        timing.sleep = [&](std::chrono::milliseconds d) {
            host.m_log->add("sleep " + std::to_string(d.count()));
            // The user lets go after the third look.
            if (d == 20ms && ++polls == 3) {
                host.registered().set_held_modifiers(0);
            }
        };
        auto output = TextOutput::create(host.host(), timing);
        DictationOutput::create(output, row.direct_typing)->instant_paste("x");
        ASSERT_TRUE(host.wait_output_done());
        const Lines lines = host.m_log->lines();
        ASSERT_FALSE(lines.empty());
        const std::string first_key = row.direct_typing ? ch('x') : "press Control";
        const auto first = std::find(lines.begin(), lines.end(), first_key);
        ASSERT_NE(first, lines.end());
        EXPECT_EQ(std::count(lines.begin(), first, "sleep 20"), row.waits ? 3 : 0)
            << row.own_keyboard << " " << row.direct_typing << " " << row.held;
        EXPECT_EQ(log.count("INFO quorvel_lib: Output waits for held modifier keys to be "
                            "released"),
                  row.waits ? 1 : 0);
    }
}

// The next push-to-talk press can come while a backlog is still being typed: the modifier
// is looked at before every character, so the text stops before the next one and goes on,
// complete and in order, once the key is up.
TEST(TextOutputQueue, ModifierPressedInTheMiddleOfATextStopsItBeforeTheNextCharacter) {
    Host host;
    LogCapture log;
    TextOutputTiming timing = recorded(host);
    int chars = 0;
    int polls = 0;
    timing.sleep = [&](std::chrono::milliseconds d) {
        host.m_log->add("sleep " + std::to_string(d.count()));
        if (d == 5ms && ++chars == 2) {
            host.registered().set_held_modifiers(platform::MOD_CONTROL);
        }
        if (d == 20ms && ++polls == 2) {
            host.registered().set_held_modifiers(0);
        }
    };
    ASSERT_TRUE(type_text(host.host(), "abcd", timing));
    EXPECT_EQ(host.m_log->lines(), (Lines{ch('a'), "sleep 5", ch('b'), "sleep 5", "sleep 20",
                                          "sleep 20", ch('c'), "sleep 5", ch('d'), "sleep 5"}));
    EXPECT_EQ(log.count("INFO quorvel_lib: Output waits for held modifier keys to be released"), 1);
}

// Alt pressed while the paste chord's Control is down would make it Ctrl+Alt+V: the V waits.
TEST(SimulatePaste, AltPressedAfterControlHoldsBackTheV) {
    Host host;
    TextOutputTiming timing = recorded(host);
    int steps = 0;
    int polls = 0;
    timing.sleep = [&](std::chrono::milliseconds d) {
        host.m_log->add("sleep " + std::to_string(d.count()));
        if (d == 20ms && ++steps == 1) {
            host.registered().set_held_modifiers(platform::MOD_CONTROL | platform::MOD_ALT);
        } else if (d == 20ms && ++polls == 2) {
            host.registered().set_held_modifiers(platform::MOD_CONTROL);
        }
    };
    ASSERT_TRUE(simulate_paste(host.host(), "pasted", timing));
    EXPECT_EQ(host.m_log->lines(), (Lines{"press Control", "sleep 20", "sleep 20", "sleep 20",
                                          "click vk 0x56", "sleep 20", "release Control"}));
}

// Closing the simulator (the program ends) stops an output that waits for the user's keys;
// nothing is typed after it.
TEST(KeySimulatorState, CloseEndsAnOutputWaitingForHeldModifiers) {
    Host host;
    host.registered().set_held_modifiers(platform::MOD_CONTROL);
    std::shared_ptr<KeySimulatorState> state = host.m_slot;
    TextOutputTiming timing;
    std::atomic<bool> waiting{false};
    timing.sleep = [&](std::chrono::milliseconds d) {
        waiting = waiting || d == timing.modifier_poll;
        std::this_thread::sleep_for(1ms);
    };
    Result<Delivery> typed;
    std::thread typist([&] { typed = type_text(host.host(), "abc", timing); });
    while (!waiting) {
        std::this_thread::sleep_for(1ms);
    }
    state->close();
    typist.join();
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().text(), "Key simulator closed");
    EXPECT_TRUE(host.m_log->lines().empty());
    EXPECT_FALSE(state->simulator);
    Result<Delivery> after = type_text(host.host(), "x", timing);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "Key simulator not initialized");
}

// ---- never into a window of the program's own -----------------------------------------

constexpr std::uint64_t MAIN_WINDOW_ID = 0x400001;
constexpr std::uint64_t MAIN_FOCUS_CHILD = 0x400007; // GTK's focus window inside it
constexpr std::uint64_t OVERLAY_ID = 0x500001;

std::optional<std::string> our_windows(const std::vector<std::uint64_t>& windows) {
    for (const std::uint64_t id : windows) {
        if (id == MAIN_WINDOW_ID) {
            return "main";
        }
        if (id == OVERLAY_ID) {
            return "overlay";
        }
    }
    return std::nullopt;
}

// What one sentence or fallback put through the queue did, for a focus and the ways of
// output; `ours` says whether the program's windows are known to the output at all.
struct Outcome {
    Lines actions;
    std::vector<std::string> log;
};
Outcome put_through_queue(const std::vector<std::uint64_t>& focus, bool own_keyboard,
                          bool direct_typing, TextOutput::Kind kind, bool ours) {
    Host host;
    if (ours) {
        host.m_own_window = our_windows;
    }
    host.registered().set_own_keyboard(own_keyboard);
    host.registered().set_focus_windows(focus);
    LogCapture log;
    auto output = TextOutput::create(host.host(), quick(host));
    output->enqueue(kind, "hi there", direct_typing);
    EXPECT_TRUE(host.wait_output_done());
    return {host.m_log->lines(), log.lines()};
}

// On Wayland the simulator names no window a key would reach; the host knows from the
// toolkit that one of ours has the focus, and nothing is put in.
TEST(OwnWindow, AHostThatKnowsItsFocusWithoutWindowIdsIsAskedToo) {
    for (const bool direct_typing : {true, false}) {
        Host host;
        host.m_own_window = [](const std::vector<std::uint64_t>& windows) {
            EXPECT_TRUE(windows.empty());
            return std::optional<std::string>("main");
        };
        host.registered().set_own_keyboard(true);
        host.registered().set_focus_windows({});
        LogCapture log;
        auto output = TextOutput::create(host.host(), quick(host));
        output->enqueue(TextOutput::Kind::Sentence, "hi there", direct_typing);
        ASSERT_TRUE(host.wait_output_done());
        const std::string skip_line = std::string("INFO quorvel_lib::paste: ") +
                                      (direct_typing ? "Typing" : "Paste") +
                                      " skipped: the keyboard focus is in the program's own "
                                      "window `main`: hi there";
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), skip_line), 1);
        for (const std::string& action : host.m_log->lines()) {
            EXPECT_EQ(action.find("click"), std::string::npos) << action;
        }
    }
}

// Typed into our own main window, each space would press the Retry button the click left
// focused, and each press would start a retry that types again. With the focus in any of
// our windows the output puts nothing in, for a sentence, a fallback and either way of
// output, and says once what it skipped; with the focus anywhere else (or where it cannot
// be told) the keys are exactly those of an output that knows no window of ours.
TEST(OwnWindow, FocusInAWindowOfOursPutsNothingInAndElsewhereTheKeysAreAsEver) {
    struct Row {
        std::vector<std::uint64_t> focus;
        bool own_keyboard;
        std::optional<std::string> window; // ours that has the focus
    };
    const Row rows[] = {
        {{MAIN_WINDOW_ID}, false, "main"}, {{MAIN_FOCUS_CHILD, MAIN_WINDOW_ID}, true, "main"},
        {{OVERLAY_ID}, true, "overlay"},   {{0x900002, 0x900001}, true, std::nullopt},
        {{0x900001}, false, std::nullopt}, {{}, true, std::nullopt},
    };
    for (const Row& row : rows) {
        for (const bool direct_typing : {true, false}) {
            for (const auto kind : {TextOutput::Kind::Sentence, TextOutput::Kind::Fallback}) {
                const bool sentence = kind == TextOutput::Kind::Sentence;
                SCOPED_TRACE(::testing::Message() << row.window.value_or("elsewhere") << " "
                                                  << row.own_keyboard << direct_typing << sentence);
                const Outcome got =
                    put_through_queue(row.focus, row.own_keyboard, direct_typing, kind, true);
                const Outcome today =
                    put_through_queue(row.focus, row.own_keyboard, direct_typing, kind, false);
                const std::string skip_line =
                    std::string("INFO quorvel_lib::paste: ") +
                    (direct_typing ? "Typing" : "Paste") +
                    " skipped: the keyboard focus is in the program's own window `" +
                    row.window.value_or("") + "`: hi there";
                const auto skips = std::count(got.log.begin(), got.log.end(), skip_line);
                if (!row.window) {
                    EXPECT_EQ(got.actions, today.actions);
                    EXPECT_EQ(got.log, today.log);
                    continue;
                }
                Lines expected;
                if (!direct_typing) {
                    expected = {"clipboard hi there", "sleep 350"};
                }
                if (sentence) {
                    expected.push_back("reraise overlay");
                }
                EXPECT_EQ(got.actions, expected);
                EXPECT_EQ(skips, 1);
                EXPECT_EQ(got.log.size(), 1u) << ::testing::PrintToString(got.log);
            }
        }
    }
}

// ---- the fallback, tied to its own dictation -----------------------------------------

int count_of(const Lines& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

TEST(FallbackPaste, PutsInTheWholeTextWhenNoSentenceWasClaimed) {
    Host host;
    LogCapture log;
    auto output = TextOutput::create(host.host(), quick(host));
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto dictation = DictationOutput::create(output, true, claimed);
    dictation->fallback_paste("hi", true);
    ASSERT_TRUE(host.wait_output_done());
    Lines expected(40, "sleep 50");
    for (const std::string& line :
         {ch('h'), std::string("sleep 5"), ch('i'), std::string("sleep 5")}) {
        expected.push_back(line);
    }
    EXPECT_EQ(host.m_log->lines(), expected);
    EXPECT_TRUE(claimed->load());
    EXPECT_EQ(log.count("INFO quorvel_lib: Direct typing (fallback) done: hi"), 1);
}

TEST(FallbackPaste, ClipboardModeWritesAndPastesEvenTheEmptyText) {
    Host host;
    LogCapture log;
    auto output = TextOutput::create(host.host(), quick(host));
    auto dictation = DictationOutput::create(output, true);
    dictation->fallback_paste("", false);
    ASSERT_TRUE(host.wait_output_done());
    Lines expected(40, "sleep 50");
    for (const char* line : {"clipboard ", "sleep 350", "press Control", "sleep 20",
                             "click vk 0x56", "sleep 20", "release Control"}) {
        expected.emplace_back(line);
    }
    EXPECT_EQ(host.m_log->lines(), expected);
    EXPECT_EQ(log.count("INFO quorvel_lib: Paste (official fallback) done: "), 1);
}

TEST(FallbackPaste, SkipsWhenItsDictationAlreadyPutInASentence) {
    Host host;
    LogCapture log;
    auto output = TextOutput::create(host.host(), quick(host));
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto dictation = DictationOutput::create(output, true, claimed);
    claimed->store(true);
    dictation->instant_paste("s");
    dictation->fallback_paste("s and more", true);
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_EQ(count_of(host.m_log->lines(), ch('s')), 1);
    EXPECT_EQ(log.count("INFO quorvel_lib: Paste (official fallback) skipped: on_final already "
                        "pasted"),
              1);
}

// A sentence claimed while the fallback watches (at its tenth wait) stops the watch; one
// claimed after its last check (the fortieth) makes the fallback lose the compare-and-swap.
// Either way it skips, with its own reason.
TEST(FallbackPaste, SentenceClaimedWhileWatchingOrAfterTheLastCheckMakesItSkip) {
    struct Case {
        int claim_at_wait;
        const char* reason;
    };
    for (const Case c :
         {Case{10, "on_final already pasted"}, Case{40, "on_final claimed concurrently"}}) {
        SCOPED_TRACE(c.claim_at_wait);
        Host host;
        LogCapture log;
        auto claimed = std::make_shared<std::atomic<bool>>(false);
        TextOutputTiming timing = quick(host);
        std::atomic<int> waits{0};
        timing.sleep = [&](std::chrono::milliseconds d) {
            if (d == 50ms && ++waits == c.claim_at_wait) {
                claimed->store(true);
            }
        };
        auto output = TextOutput::create(host.host(), timing);
        auto dictation = DictationOutput::create(output, true, claimed);
        dictation->fallback_paste("late", true);
        ASSERT_TRUE(host.wait_output_done());
        EXPECT_EQ(waits, c.claim_at_wait);
        EXPECT_TRUE(host.m_log->lines().empty());
        EXPECT_EQ(log.count(std::string("INFO quorvel_lib: Paste (official fallback) skipped: ") +
                            c.reason),
                  1);
    }
}

TEST(FallbackPaste, NextDictationsSentencesDoNotMakeAnEarlierFallbackSkip) {
    Host host;
    LogCapture log;
    std::shared_ptr<DictationOutput> next;
    auto first_claimed = std::make_shared<std::atomic<bool>>(false);
    auto next_claimed = std::make_shared<std::atomic<bool>>(false);
    TextOutputTiming timing = quick(host);
    std::atomic<int> waits{0};
    timing.sleep = [&](std::chrono::milliseconds d) {
        // While the first fallback watches, the next dictation starts and claims a sentence.
        if (d == 50ms && ++waits == 5) {
            next_claimed->store(true);
            next->instant_paste("n");
        }
    };
    auto output = TextOutput::create(host.host(), timing);
    auto first = DictationOutput::create(output, true, first_claimed);
    next = DictationOutput::create(output, true, next_claimed);
    first->fallback_paste("f", true);
    ASSERT_TRUE(host.wait_output_done());
    const Lines lines = host.m_log->lines();
    EXPECT_EQ(count_of(lines, ch('n')), 1);
    EXPECT_EQ(count_of(lines, ch('f')), 1);
    EXPECT_EQ(log.count("INFO quorvel_lib: Direct typing (fallback) done: f"), 1);
    EXPECT_TRUE(first_claimed->load());
}

TEST(FallbackPaste, SharesTheFlagItIsGiven) {
    Host host;
    auto output = TextOutput::create(host.host(), quick(host));
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto dictation = DictationOutput::create(output, true, flag);
    dictation->fallback_paste("x", true);
    ASSERT_TRUE(host.wait_output_done());
    EXPECT_TRUE(host.m_log->lines().empty());
}

} // namespace
} // namespace quorvel
