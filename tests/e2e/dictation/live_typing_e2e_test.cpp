// Live typing end to end: with the push-to-talk key or a dictation shortcut's modifiers
// still held, each final sentence reaches the focused window as plain text (typed, or
// pasted), byte for byte, before the keys come up; the program's own typing keyboard
// replaces one a crash left behind, and leaves the X server with the program.
#include "tests/e2e/dictation/dictation_fixture.h"
#include "tests/support/x11/input_devices.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

constexpr unsigned LEFT_CTRL = 37;
constexpr unsigned LEFT_ALT = 64;
constexpr unsigned KEY_D = 40;
constexpr unsigned RIGHT_ALT = 108;

const std::string OWN_KEYBOARD = "quorvel keyboard";
const std::string OWN_POINTER = "quorvel pointer";

// xterm in raw mode: the bytes its keyboard input makes reach a file unchanged, control
// bytes and escape prefixes included.
class Xterm {
public:
    explicit Xterm(Desktop& desktop)
        : m_display(desktop.display->display()) {
        auto env = desktop.base_env(m_dir.path());
        env["LC_ALL"] = "C.UTF-8";
        auto child = ChildProcess::spawn(
            {"xterm", "-u8", "-e", "sh", "-c",
             "stty raw -echo; echo $WINDOWID > window.tmp && mv window.tmp window; exec cat > "
             "typed"},
            env, m_dir.path(), "xterm", m_dir.path());
        if (child) {
            m_child = std::make_unique<ChildProcess>(std::move(*child));
        }
    }
    ~Xterm() {
        if (m_child) {
            m_child->stop();
        }
    }

    bool show_and_focus() {
        if (!m_child || !wait_until([&] { return exists(m_dir.path() / "window"); }, 20s)) {
            return false;
        }
        const Window window = std::stoul(read_file(m_dir.path() / "window"));
        Display* d = XOpenDisplay(m_display.c_str());
        const bool viewable = wait_until(
            [&] {
                XWindowAttributes attributes{};
                return XGetWindowAttributes(d, window, &attributes) != 0 &&
                       attributes.map_state == IsViewable;
            },
            10s);
        if (viewable) {
            XSetInputFocus(d, window, RevertToParent, CurrentTime);
            XSync(d, False);
        }
        XCloseDisplay(d);
        return viewable;
    }
    std::string text() const { return read_file(m_dir.path() / "typed"); }

private:
    static bool exists(const std::filesystem::path& path) {
        std::error_code ignored;
        return std::filesystem::exists(path, ignored);
    }
    std::string m_display;
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_child;
};

enum class TargetKind { Xterm, Entry };

// The window the sentences go to: xterm or a GTK entry of this process.
class Target {
public:
    Target(TargetKind kind, Desktop& desktop) {
        if (kind == TargetKind::Xterm) {
            m_xterm = std::make_unique<Xterm>(desktop);
        } else {
            m_entry = std::make_unique<TargetWindow>(TargetWindow::Kind::Entry);
        }
    }
    bool show_and_focus() {
        return m_xterm ? m_xterm->show_and_focus() : m_entry->show_and_focus();
    }
    std::string text() const { return m_xterm ? m_xterm->text() : m_entry->text(); }

private:
    std::unique_ptr<Xterm> m_xterm;
    std::unique_ptr<TargetWindow> m_entry;
};

bool has_control_bytes(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

const std::string POLL_RELEASE = "[PTT] POLL takeover: calling ON_RELEASE (HOOK missed WM_KEYUP)";

struct Case {
    const char* name;
    const char* settings;
    const char* started;        // the log line that says the keys are watched
    std::vector<unsigned> held; // pressed in this order, released in reverse
    const char* released;       // the release's log line: no typed key counted
    TargetKind target;
};

// Letters that are shortcuts under Ctrl or Alt (the shortcut's own D among them), upper
// case through Shift and characters the layout lacks.
const std::string FIRST = "Add a Word, wé 中文.";
// The service's sentence " Quit now!" reaches the output trimmed.
const std::string SECOND = "Quit now!";

const Case CASES[] = {
    {"RightCtrlXterm",
     R"({"ptt_key": "RightCtrl"})",
     "Native PTT hotkey started (Right Ctrl)",
     {RIGHT_CTRL},
     "[PTT] HOOK: RCtrl UP → ON_RELEASE",
     TargetKind::Xterm},
    {"RightCtrlEntry",
     R"({"ptt_key": "RightCtrl"})",
     "Native PTT hotkey started (Right Ctrl)",
     {RIGHT_CTRL},
     "[PTT] HOOK: RCtrl UP → ON_RELEASE",
     TargetKind::Entry},
    {"RightAltXterm",
     R"({"ptt_key": "RightAlt"})",
     "Native PTT hotkey started (Right Alt)",
     {RIGHT_ALT},
     "[PTT] HOOK: RAlt UP → ON_RELEASE",
     TargetKind::Xterm},
    {"RightAltEntry",
     R"({"ptt_key": "RightAlt"})",
     "Native PTT hotkey started (Right Alt)",
     {RIGHT_ALT},
     "[PTT] HOOK: RAlt UP → ON_RELEASE",
     TargetKind::Entry},
    {"CtrlAltShortcutXterm",
     R"({"shortcut": "CmdOrCtrl+Alt+D"})",
     "Quorvel started. Shortcut: CmdOrCtrl+Alt+D",
     {LEFT_CTRL, LEFT_ALT, KEY_D},
     "Shortcut released: stop recording",
     TargetKind::Xterm},
    {"CtrlAltShortcutEntry",
     R"({"shortcut": "CmdOrCtrl+Alt+D"})",
     "Quorvel started. Shortcut: CmdOrCtrl+Alt+D",
     {LEFT_CTRL, LEFT_ALT, KEY_D},
     "Shortcut released: stop recording",
     TargetKind::Entry},
    {"PasteRightAltEntry",
     R"({"ptt_key": "RightAlt", "direct_typing": false})",
     "Native PTT hotkey started (Right Alt)",
     {RIGHT_ALT},
     "[PTT] HOOK: RAlt UP → ON_RELEASE",
     TargetKind::Entry},
};

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++n;
    }
    return n;
}

class LiveTypingE2E : public DictationFixture<::testing::TestWithParam<Case>> {
protected:
    // The first sentence about 0.5 s after the audio starts, the second after the stop.
    void serve_two_sentences() {
        serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
               Step::wait_binary(1), Step::sleep(300ms),
               Step::text(asr_event("SentenceEnd", FIRST, "s1")),
               Step::wait_text("StopTranscription"),
               Step::text(asr_event("SentenceEnd", " " + SECOND, "s2")),
               Step::text(asr_event("TranscriptionCompleted"))});
    }

    // One dictation held for 5 s; `while_held` runs once the first sentence is in.
    void dictate(const Case& c, Program& quorvel, const std::function<void()>& while_held = {}) {
        Target target(c.target, *DESKTOP);
        ASSERT_TRUE(quorvel.wait_log(c.started)) << quorvel.diagnostics();
        ASSERT_TRUE(target.show_and_focus()) << quorvel.diagnostics();
        const auto pressed_at = std::chrono::steady_clock::now();
        for (const unsigned key : c.held) {
            keys->press(key);
        }
        ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
        const bool first_in = pump_until([&] { return target.text() == FIRST; }, 4500ms);
        if (first_in && while_held) {
            while_held();
        }
        // The keys stay down for 5 s in all.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            pressed_at + 5s - std::chrono::steady_clock::now());
        pump_until([] { return false; }, std::max(left, 0ms));
        const std::string before_release = target.text();
        for (auto key = c.held.rbegin(); key != c.held.rend(); ++key) {
            keys->release(*key);
        }
        EXPECT_TRUE(first_in) << "target holds \"" << before_release << "\"\n"
                              << quorvel.diagnostics();
        EXPECT_EQ(before_release, FIRST);
        EXPECT_FALSE(has_control_bytes(before_release));

        // The second sentence follows after the release; nothing is put in twice.
        EXPECT_TRUE(pump_until([&] { return target.text() == FIRST + SECOND; }, 30s))
            << "target holds \"" << target.text() << "\"\n"
            << quorvel.diagnostics();
        EXPECT_TRUE(
            pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 20s));
        // The text shows before the output ends (the paste chord's Control goes up 20 ms
        // after the V).
        EXPECT_TRUE(quorvel.wait_log("done: " + SECOND)) << quorvel.diagnostics();
        EXPECT_EQ(target.text(), FIRST + SECOND);
        EXPECT_FALSE(has_control_bytes(target.text()));
        // One release, and the typed letters (the shortcut's D among them) never counted as
        // keys of the user's: the hook never defers to the poll. The poll may still deliver
        // the release itself when it samples the key up before the hook thread gets to the
        // key-up event (a busy machine): that is the same single release.
        EXPECT_EQ(count_of(quorvel.log(), c.released) + count_of(quorvel.log(), POLL_RELEASE), 1)
            << quorvel.diagnostics();
        EXPECT_EQ(count_of(quorvel.log(), "deferring to POLL"), 0) << quorvel.diagnostics();
        // A shortcut's key repeats again (it does not while it is held).
        if (std::find(c.held.begin(), c.held.end(), KEY_D) != c.held.end()) {
            EXPECT_TRUE(key_repeats(DESKTOP->display->display(), KEY_D));
        }
        // Nothing is left down, on the user's keyboard or on the program's own.
        EXPECT_EQ(keys_down(DESKTOP->display->display()), std::vector<unsigned>{})
            << quorvel.diagnostics();
        EXPECT_EQ(keys_down(DESKTOP->display->display(), OWN_POINTER), std::vector<unsigned>{});
    }
};

TEST_P(LiveTypingE2E, SentenceArrivesWhileTheKeysAreHeld) {
    serve_two_sentences();
    Program quorvel(*DESKTOP, GetParam().settings);
    dictate(GetParam(), quorvel);
}

INSTANTIATE_TEST_SUITE_P(Holds, LiveTypingE2E, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// A keyboard of the program's name that a crash left behind is gone once the program has
// started; exactly one exists while it types, and none once it has ended.
TEST_F(LiveTypingE2E, KeyboardLeftByACrashIsReplaced) {
    const std::string x = DESKTOP->display->display();
    ASSERT_TRUE(add_master(x, "quorvel"));
    const std::vector<int> leftover = master_devices(x, OWN_KEYBOARD);
    ASSERT_EQ(leftover.size(), 1u);
    serve_two_sentences();
    Program quorvel(*DESKTOP);
    dictate(CASES[1], quorvel, [&] {
        const std::vector<int> now = master_devices(x, OWN_KEYBOARD);
        EXPECT_EQ(now.size(), 1u);
        EXPECT_TRUE(now.size() == 1 && !added_by_test(x, now[0]));
        EXPECT_TRUE(cursor_hidden(x, OWN_POINTER));
    });
    const std::optional<int> status = quorvel.stop_with(SIGTERM);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(master_devices(x, OWN_KEYBOARD).empty());
}

// Each signal that ends the loop takes the program's keyboard off the X server.
TEST_F(LiveTypingE2E, EndingSignalsRemoveTheOwnKeyboard) {
    const std::string x = DESKTOP->display->display();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        Program quorvel(*DESKTOP);
        ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
            << quorvel.diagnostics();
        EXPECT_EQ(master_devices(x, OWN_KEYBOARD).size(), 1u) << signal;
        const std::optional<int> status = quorvel.stop_with(signal);
        ASSERT_TRUE(status.has_value()) << quorvel.diagnostics();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << signal;
        EXPECT_TRUE(master_devices(x, OWN_KEYBOARD).empty()) << signal;
        EXPECT_FALSE(quorvel.logged("Live typing is off")) << quorvel.diagnostics();
    }
}

} // namespace
} // namespace quorvel::test
