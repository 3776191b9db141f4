// The real program on a headless sway of the test's own, natively on Wayland: Right Ctrl
// held on the compositor's own virtual keyboard, a tone in the microphone, and the service's
// sentences typed (or pasted) into a native Wayland GTK entry while the key is held, exactly
// and without a Ctrl shortcut; the overlay on the overlay layer, on screen and never taking
// the focus; and a quit that leaves sway no binding of the program's, after a crash too.
#include "platform/keyboard_hook/sway_key_bindings.h"
#include "src/dictation/overlay.h"
#include "tests/e2e/wayland/wayland_dictation.h"
#include "tests/support/common/session_bus.h"
#include "tests/support/sway/binding_events.h"
#include "tests/support/sway/sway_server.h"
#include "tests/support/wayland/entry_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>

namespace quorvel::test {
namespace {

// evdev codes
constexpr std::uint32_t KEY_RIGHTCTRL = 97;
constexpr std::uint32_t KEY_LEFTCTRL = 29;
constexpr std::uint32_t KEY_LEFTSHIFT = 42;
constexpr std::uint32_t KEY_B = 48;
constexpr std::uint32_t KEY_LEFTALT = 56;
constexpr std::uint32_t KEY_D = 32;
constexpr unsigned GDK_CONTROL_MASK_BIT = 1u << 2;

constexpr int OUTPUT_WIDTH = 1280;
constexpr int OUTPUT_HEIGHT = 720;

// One sway, session bus and dictation desktop for the whole program.
struct SwayDesktop {
    std::unique_ptr<SwayServer> sway;
    std::optional<TempDir> bus_dir;
    std::optional<DbusSession> bus;
    std::unique_ptr<WaylandDictationDesktop> desktop;
};
SwayDesktop* SWAY = nullptr;

class SwayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        SWAY = new SwayDesktop();
        auto sway = SwayServer::start({OUTPUT_WIDTH, OUTPUT_HEIGHT, ""});
        ASSERT_TRUE(sway) << sway.error().text();
        SWAY->sway = std::move(*sway);
        SWAY->bus_dir.emplace("quorvel-sway-bus");
        auto bus = DbusSession::start(SWAY->bus_dir->path(), false);
        ASSERT_TRUE(bus) << bus.error().text();
        SWAY->bus.emplace(std::move(*bus));
        auto desktop = WaylandDictationDesktop::start(
            SWAY->bus->address(), {{"WAYLAND_DISPLAY", SWAY->sway->wayland_display()},
                                   {"SWAYSOCK", SWAY->sway->swaysock()}});
        ASSERT_TRUE(desktop) << desktop.error().text();
        SWAY->desktop = std::move(*desktop);
    }
    void TearDown() override {
        delete SWAY;
        SWAY = nullptr;
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new SwayEnvironment);

// The overlay's level meter shows sound: a bar reaches far above the middle row of its
// canvas (56 x 32 px at (16, 16) of the panel), which the bars of silence (3 px) never do.
// The panel sits where the program places it by default: centred, 80 px above the bottom.
bool meter_shows_sound(const SwayServer::Pixels& shot) {
    const int left = static_cast<int>((OUTPUT_WIDTH - OVERLAY_WIDTH) / 2);
    const int top = static_cast<int>(OUTPUT_HEIGHT - OVERLAY_HEIGHT - 80);
    for (int y = top + 16; y < top + 26; ++y) {
        for (int x = left + 16; x < left + 72; ++x) {
            if (((shot.at(x, y) >> 8) & 0xFF) < 0x90) {
                return true;
            }
        }
    }
    return false;
}

// The push-to-talk bindings of Right Ctrl that sway still holds: sway lists no bindings, but
// it refuses to unbind one it does not hold.
std::vector<std::string> held_push_to_talk_bindings(const SwayServer& sway) {
    std::vector<std::string> held;
    for (const platform::sway::KeyBinding& binding : platform::sway::key_watch_bindings(105)) {
        if (sway.command(binding.unbind_command())) {
            held.push_back(binding.combo + (binding.release ? " up" : " down"));
        }
    }
    return held;
}

const char* const RECORDS[] = {"quorvel-ptt.sway-bindings", "quorvel-shortcut.sway-bindings"};

class SwayDictation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SWAY && SWAY->desktop) << "the sway desktop did not start";
    }
    void TearDown() override { SWAY->desktop->stop_tone(); }

    std::unique_ptr<EntryWindow> open_entry() {
        auto entry = EntryWindow::start(sway().client_env(), m_dir.path());
        EXPECT_TRUE(entry) << entry.error().text();
        return entry ? std::move(*entry) : nullptr;
    }
    static SwayServer& sway() { return *SWAY->sway; }
    static WaylandDictationDesktop& desktop() { return *SWAY->desktop; }
    static void key(std::uint32_t evdev, bool down) {
        ASSERT_TRUE(down ? sway().keys().press(evdev) : sway().keys().release(evdev));
        ASSERT_TRUE(sway().keys().sync());
    }

    // One dictation into a new entry window: `held` (Right Ctrl by default) pressed in order
    // and held for 5 s with the tone playing, then released in reverse; the first sentence
    // must be in the entry before the release, the second after it.
    std::unique_ptr<EntryWindow>
    dictate(Program& quorvel, bool look_at_overlay,
            const std::vector<std::uint32_t>& held = {KEY_RIGHTCTRL},
            const std::string& started = "Native PTT hotkey started (Right Ctrl)") {
        // The entry comes after the program's start: sway makes the focused window lose and
        // regain the focus when a virtual keyboard appears, as the program's does at start.
        EXPECT_TRUE(quorvel.wait_log(started)) << quorvel.diagnostics();
        auto entry = open_entry();
        if (!entry) {
            return nullptr;
        }
        if (look_at_overlay) {
            // Silence on screen first, so the look below can tell: the entry's first frame
            // may come after its focus, and the output's dark background until then would
            // pass for a bar.
            EXPECT_TRUE(wait_until(
                [&] {
                    auto before = sway().capture(m_dir.path());
                    return before && !meter_shows_sound(*before);
                },
                3s));
        }
        desktop().play_tone();
        const auto pressed_at = std::chrono::steady_clock::now();
        for (const std::uint32_t k : held) {
            key(k, true);
        }
        EXPECT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
        const bool first_in = entry->wait_for_text(FIRST, 4500ms);
        if (look_at_overlay) {
            // On screen with the tone's level, above the entry that keeps the focus.
            EXPECT_TRUE(wait_until(
                [&] {
                    auto during = sway().capture(m_dir.path());
                    return during && meter_shows_sound(*during);
                },
                3s));
        }
        std::this_thread::sleep_until(pressed_at + 5s);
        const std::string before_release = entry->text();
        for (auto k = held.rbegin(); k != held.rend(); ++k) {
            key(*k, false);
        }
        EXPECT_TRUE(first_in) << "entry holds \"" << before_release << "\"\n"
                              << quorvel.diagnostics();
        EXPECT_EQ(before_release, FIRST);
        EXPECT_TRUE(entry->wait_for_text(FIRST + SECOND, 30s))
            << "entry holds \"" << entry->text() << "\"\n"
            << quorvel.diagnostics();
        EXPECT_TRUE(quorvel.wait_log("done: " + SECOND)) << quorvel.diagnostics();
        EXPECT_EQ(entry->text(), FIRST + SECOND);
        // One press and one release of the user's, however the text went in.
        EXPECT_EQ(count_of(quorvel.log(), "Recording started"), 1) << quorvel.diagnostics();
        // The entry kept the focus through the dictation: the overlay never took it.
        EXPECT_EQ(entry->focus_losses(), 0);
        EXPECT_TRUE(entry->focused());
        return entry;
    }

    TempDir m_dir{"quorvel-sway-e2e"};
};

TEST_F(SwayDictation, HeldRightCtrlTypesEachSentenceExactlyWhileHeld) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop());
    ASSERT_TRUE(quorvel.wait_log("Desktop session: sway")) << quorvel.diagnostics();
    auto entry = dictate(quorvel, true);
    ASSERT_TRUE(entry);
    // sway keeps the bound key from the entry, and typing sends no key with Ctrl.
    for (const EntryWindow::Key& k : entry->keys()) {
        EXPECT_NE(k.name, "Control_R");
        EXPECT_EQ(k.state & GDK_CONTROL_MASK_BIT, 0u) << k.name;
    }
    EXPECT_FALSE(quorvel.logged("reach only X11 applications")) << quorvel.diagnostics();
}

TEST_F(SwayDictation, PasteModePastesEachSentenceWhileHeld) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop(), R"({"ptt_key": "RightCtrl", "direct_typing": false})");
    auto entry = dictate(quorvel, false);
    ASSERT_TRUE(entry);
    // The only keys with Ctrl are the program's own paste chords, one a sentence.
    std::vector<std::string> with_ctrl;
    for (const EntryWindow::Key& k : entry->keys()) {
        if ((k.state & GDK_CONTROL_MASK_BIT) != 0) {
            with_ctrl.push_back(k.name);
        }
    }
    EXPECT_EQ(with_ctrl, (std::vector<std::string>{"v", "v"}));
}

// The dictation shortcut's Ctrl and Alt stay down while the sentence comes: the text is
// still plain (an Alt or Ctrl letter would be a shortcut in the entry).
TEST_F(SwayDictation, HeldDictationShortcutTypesEachSentenceExactlyWhileHeld) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop(), R"({"shortcut": "CmdOrCtrl+Alt+D"})");
    auto entry = dictate(quorvel, false, {KEY_LEFTCTRL, KEY_LEFTALT, KEY_D},
                         "Quorvel started. Shortcut: CmdOrCtrl+Alt+D");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(quorvel.logged("Shortcut released: stop recording")) << quorvel.diagnostics();
    // The entry saw the user's Ctrl and Alt go down and up, and no other key: sway kept the
    // bound D, and the sentences came as text.
    for (const EntryWindow::Key& k : entry->keys()) {
        EXPECT_TRUE(k.name == "Control_L" || k.name == "Alt_L") << k.name;
    }
}

// A run killed outright leaves its bindings; the next start replaces them, and its quit
// removes every one: the keys are the user's again.
TEST_F(SwayDictation, QuitLeavesNoBindingAfterACrashedRunToo) {
    const std::string settings = R"({"ptt_key": "RightCtrl", "shortcut": "CmdOrCtrl+Alt+D"})";
    {
        Program crashed(desktop(), settings);
        ASSERT_TRUE(crashed.wait_log("Native PTT hotkey started (Right Ctrl)"))
            << crashed.diagnostics();
        ASSERT_TRUE(crashed.wait_log("Quorvel started")) << crashed.diagnostics();
        ASSERT_TRUE(crashed.stop_with(SIGKILL).has_value());
    }
    // The crashed run's bindings are still there, and its records name them.
    for (const char* record : RECORDS) {
        EXPECT_TRUE(std::filesystem::exists(desktop().runtime_dir() / record)) << record;
    }
    {
        auto events = BindingEvents::subscribe(sway().swaysock());
        ASSERT_TRUE(events) << events.error().text();
        key(KEY_RIGHTCTRL, true);
        key(KEY_RIGHTCTRL, false);
        EXPECT_EQ((*events)->commands_within(1s).size(), 2u);
    }
    {
        Program quorvel(desktop(), settings);
        ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
            << quorvel.diagnostics();
        ASSERT_TRUE(quorvel.wait_log("Quorvel started")) << quorvel.diagnostics();
        // The new run's bindings work: one press and one release of each hold.
        auto events = BindingEvents::subscribe(sway().swaysock());
        ASSERT_TRUE(events) << events.error().text();
        key(KEY_RIGHTCTRL, true);
        key(KEY_RIGHTCTRL, false);
        EXPECT_EQ((*events)->commands_within(1s).size(), 2u);
        const std::optional<int> status = quorvel.stop_with(SIGTERM);
        ASSERT_TRUE(status.has_value()) << quorvel.diagnostics();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << quorvel.diagnostics();
    }
    EXPECT_EQ(held_push_to_talk_bindings(sway()), std::vector<std::string>{});
    for (const char* record : RECORDS) {
        EXPECT_FALSE(std::filesystem::exists(desktop().runtime_dir() / record)) << record;
    }
    // The keys reach the focused application again, and run no binding: Right Ctrl and the
    // web-page shortcut.
    auto events = BindingEvents::subscribe(sway().swaysock());
    ASSERT_TRUE(events) << events.error().text();
    auto entry = open_entry();
    ASSERT_TRUE(entry);
    key(KEY_RIGHTCTRL, true);
    key(KEY_RIGHTCTRL, false);
    for (const std::uint32_t k : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_B}) {
        key(k, true);
    }
    for (const std::uint32_t k : {KEY_B, KEY_LEFTSHIFT, KEY_LEFTCTRL}) {
        key(k, false);
    }
    EXPECT_EQ((*events)->commands_within(500ms), std::vector<std::string>{});
    const auto got = [&](const char* name) {
        const auto keys = entry->keys();
        return std::any_of(keys.begin(), keys.end(),
                           [name](const EntryWindow::Key& k) { return k.name == name; });
    };
    EXPECT_TRUE(wait_until([&] { return got("Control_R") && got("B"); }, 5s));
}

} // namespace
} // namespace quorvel::test
