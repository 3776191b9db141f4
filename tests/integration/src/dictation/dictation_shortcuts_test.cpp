// The dictation shortcut and the Escape cancel on the shell's global shortcuts against a
// real X server (a private Xvfb) and its real auto-repeat: keys held for longer than the
// repeat delay, a second client that holds Ctrl+Escape, AltGr on a German layout. Below
// the shortcuts the dictation flow runs in the fake world of its unit tests.
//
// One App per process (GTK initialises once). The test's main thread is the App's main
// thread and turns the loop while it waits: the flow's threads post their Escape
// registrations onto it and wait.
#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "src/program/wiring/dictation.h"
#include "src/program/wiring/wall_clock.h"
#include "src/program/wiring/web_page.h"
#include "src/ui/context.h"
#include "src/ui/web_shortcut.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/keyboard_layout.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"
#include "tests/unit/src/dictation/fake_world.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#undef Status
#undef None
#undef Bool

#include <cstdlib>
#include <optional>
#include <thread>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

std::optional<TempHome> HOME; // the web-page shortcut reads the settings
std::optional<XvfbServer> XVFB;
std::optional<shell::App> APP;

// Keycodes of the evdev keymap that Xvfb uses.
constexpr unsigned KEY_ESCAPE = 9, CONTROL_L = 37, KEY_A = 38, KEY_D = 40, SHIFT_L = 50, ALT_L = 64,
                   CONTROL_R = 105, RIGHT_ALT = 108;
constexpr const char* DICTATION_SHORTCUT = "Alt+Shift+D";

class ShortcutEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        HOME.emplace("quorvel-shortcuts");
        auto server = XvfbServer::start();
        ASSERT_TRUE(server) << server.error().text();
        XVFB.emplace(std::move(*server));
        setenv("DISPLAY", XVFB->display().c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        shell::AppBuilder builder;
        builder.with_global_shortcuts();
        auto app = builder.build(build_app_context(shell::EmbeddedPageTable{}));
        ASSERT_TRUE(app) << app.error().text();
        APP.emplace(*app);
    }
    void TearDown() override {
        APP.reset();
        XVFB.reset();
        HOME.reset();
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new ShortcutEnvironment);

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return TargetWindow::run_until(done, timeout);
}

void pump_for(std::chrono::milliseconds duration) {
    pump_until([] { return false; }, duration);
}

// Whether the main thread's keymap (GDK's, taken from the server's notifications) has
// AltGr on Right Alt, as the German layout does.
bool right_alt_is_altgr() {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    guint* keyvals = nullptr;
    gint count = 0;
    const bool altgr =
        gdk_keymap_get_entries_for_keycode(keymap, RIGHT_ALT, nullptr, &keyvals, &count) &&
        count > 0 && keyvals[0] == GDK_KEY_ISO_Level3_Shift;
    g_free(keyvals);
    return altgr;
}

// Held past the server's repeat delay (660 ms by default) and through many repeats.
constexpr auto HOLD = 1500ms;

// The dictation shortcut and Escape of the program (DictationShortcuts on the shell's facility)
// over a flow whose Escape ports are those shortcuts, as the program wires them.
class DictationShortcuts : public ::testing::Test {
protected:
    void SetUp() override {
        auto injector = KeyInjector::open(XVFB->display());
        ASSERT_TRUE(injector) << injector.error().text();
        keys.emplace(std::move(*injector));
        flow = DictationFlow::create(world.ports_with_escape_through(&shortcuts),
                                     FakeWorld::fast_options());
        shortcuts =
            quorvel::DictationShortcuts::create(shell_shortcut_ports(*APP, system_clock_ms), flow);
        AppSettings settings = AppSettings::defaults();
        settings.shortcut = DICTATION_SHORTCUT;
        shortcuts->register_dictation_shortcut(settings);
    }
    void TearDown() override {
        // A flow thread may still wait for the main thread (a cancel removes its Escape
        // variants one by one through it, the bare key first), so the loop turns until
        // they have all ended; joining them before would wait for ever.
        EXPECT_TRUE(pump_until([&] { return world.threads_ended(); }, 30s))
            << "a thread of the flow never ended";
        // Every end leaves no grab behind.
        EXPECT_FALSE(escape_grabbed());
        const GlobalShortcutPorts facility = shell_shortcut_ports(*APP, system_clock_ms);
        (void)facility.unregister_shortcut(DICTATION_SHORTCUT);
        for (const char* text : ESCAPE_SHORTCUT_VARIANTS) {
            (void)facility.unregister_shortcut(text); // after a failed test, for the next
        }
        // The keys still down go up; with nothing registered any more they start nothing.
        keys.reset();
        EXPECT_TRUE(pump_until([&] { return world.threads_ended(); }, 30s));
        world.join_all();
    }

    // A recording through the dictation shortcut's press, the shortcut then released by a
    // reaction of its own: the hold that the test drives is Escape's.
    void start_recording() {
        // An earlier cancel has ended (it lets go of the recorder after the grabs).
        ASSERT_TRUE(pump_until([&] { return !escape_grabbed() && !world.recording(); }));
        const long started = world.count_log("Recording started");
        bool accepted = false;
        const FakeWorld::ThreadNumbers press = world.threads_started_by(
            [&] { accepted = flow->accept_press("Shortcut pressed: start recording"); });
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(pump_until([&] {
            return world.count_log("Recording started") == started + 1 && escape_grabbed();
        }));
        // The press has been handled: the next one is accepted.
        ASSERT_TRUE(pump_until([&] { return world.returned(press); }));
    }

    // The bare Escape is grabbed from a recording's start to its end.
    bool escape_grabbed() { return registered(ESCAPE_SHORTCUT); }

    // Escape held through many repeats, then let go.
    void hold_escape() {
        const long before = world.count_log("Escape triggered");
        keys->press(KEY_ESCAPE);
        ASSERT_TRUE(pump_until([&] { return world.count_log("Escape triggered") > before; }));
        pump_for(HOLD);
        keys->release(KEY_ESCAPE);
        pump_for(100ms);
    }

    bool registered(const char* text) {
        auto parsed = shell::parse_shortcut(text);
        return parsed && APP->global_shortcut().is_registered(*parsed);
    }

    FakeWorld world;
    std::optional<KeyInjector> keys;
    std::shared_ptr<DictationFlow> flow;
    std::shared_ptr<quorvel::DictationShortcuts> shortcuts;
};

TEST_F(DictationShortcuts, AHeldShortcutIsOnePressAndOneRelease) {
    // The display repeats held keys: a plain letter held in a focused window arrives many
    // times.
    {
        TargetWindow target(TargetWindow::Kind::Entry);
        ASSERT_TRUE(target.show_and_focus());
        keys->press(KEY_A);
        pump_for(HOLD);
        keys->release(KEY_A);
        ASSERT_TRUE(pump_until([&] { return target.keys_seen().size() > 5; }))
            << target.keys_seen().size() << " presses of a held key";
    }

    keys->press(ALT_L);
    keys->press(SHIFT_L);
    keys->press(KEY_D);
    ASSERT_TRUE(pump_until([&] { return world.recording(); }));
    pump_for(HOLD); // three debounce periods of repeats
    keys->release(KEY_D);
    keys->release(SHIFT_L);
    keys->release(ALT_L);
    ASSERT_TRUE(pump_until(
        [&] { return world.has_log("Calling official API with model=official-asr..."); }));
    world.sessions().at(0).on_done(std::string("held once"));
    ASSERT_TRUE(pump_until([&] { return world.has_event("history-updated"); }));

    EXPECT_EQ(world.count_log("Shortcut pressed: start recording"), 1);
    EXPECT_EQ(world.count_log("Shortcut released: stop recording"), 1);
    EXPECT_EQ(world.sessions().size(), 1u);
    ASSERT_EQ(world.rows().size(), 1u);
    EXPECT_EQ(world.rows()[0].text, "held once");
}

// Held, Escape is one press: one cancel of a recording, and one "Escape triggered" also
// while it stays registered because the microphone never opened.
TEST_F(DictationShortcuts, EscapeHeldIsOnePress) {
    world.set_mic_fails(true);
    bool accepted = false;
    const FakeWorld::ThreadNumbers press = world.threads_started_by(
        [&] { accepted = flow->accept_press("Shortcut pressed: start recording"); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(pump_until([&] { return escape_grabbed(); }));
    hold_escape();
    EXPECT_EQ(world.count_log("Escape triggered"), 1);
    EXPECT_FALSE(world.has_log("Cancelling recording..."));
    flow->accept_release("Shortcut released: stop recording", ReleaseSource::Shortcut);
    ASSERT_TRUE(pump_until([&] { return !escape_grabbed(); }));
    ASSERT_TRUE(pump_until([&] { return world.returned(press); }));

    world.set_mic_fails(false);
    start_recording();
    hold_escape();
    EXPECT_EQ(world.count_log("Escape triggered"), 2);
    EXPECT_EQ(world.count_log("Cancelling recording..."), 1);
    EXPECT_FALSE(world.recording());
    EXPECT_TRUE(world.rows().empty());
}

// Another program holds Ctrl+Escape (a common desktop binding). The cancel says so at
// warn; with the push-to-talk key Right Ctrl held, Escape then goes to that program and
// does not cancel, while Alt+Escape and the bare key still do.
TEST_F(DictationShortcuts, EscapeVariantHeldByAnotherClientIsNamedAndTheOthersStillCancel) {
    Display* other = XOpenDisplay(XVFB->display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, KEY_ESCAPE, ControlMask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    start_recording();
    EXPECT_TRUE(world.has_log_at(log::Level::Warn,
                                 "Ctrl+Escape cannot cancel a recording: The shortcut is already "
                                 "registered by another application"));
    EXPECT_FALSE(registered("Ctrl+Escape"));
    EXPECT_TRUE(registered("Escape"));
    EXPECT_TRUE(registered("Alt+Escape"));

    keys->press(CONTROL_R);
    keys->tap(KEY_ESCAPE);
    keys->release(CONTROL_R);
    // The other program got it.
    XEvent event{};
    const bool delivered = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            while (XPending(other) > 0) {
                XNextEvent(other, &event);
                if (event.type == KeyPress && event.xkey.keycode == KEY_ESCAPE) {
                    return true;
                }
            }
            pump_for(5ms);
        }
        return false;
    }();
    EXPECT_TRUE(delivered);
    pump_for(200ms);
    EXPECT_FALSE(world.has_log("Escape triggered"));
    EXPECT_TRUE(world.recording());

    keys->press(ALT_L);
    keys->tap(KEY_ESCAPE);
    keys->release(ALT_L);
    ASSERT_TRUE(pump_until([&] { return world.has_log("Cancelling recording..."); }));

    // The bare key cancels the next recording.
    start_recording();
    keys->tap(KEY_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return world.count_log("Cancelling recording...") == 2; }));
    XCloseDisplay(other);
}

// The user's own shortcuts may be Escape variants: the dictation shortcut "CmdOrCtrl+Escape"
// and the web-page shortcut "Alt+Escape". Each recording's cancel is refused those two
// and leaves them to their owners: after two dictations both still work, and the bare
// Escape still cancels.
TEST_F(DictationShortcuts, TheUsersOwnEscapeShortcutsOutliveEveryDictation) {
    auto opened = std::make_shared<std::atomic<int>>(0);
    WebPagePorts web = shell_web_page_ports(*APP, system_clock_ms);
    web.open_url = [opened](std::string_view) -> Status {
        ++*opened;
        return {};
    };
    APP->manage(std::make_shared<WebPagePorts>(web));
    AppSettings settings = AppSettings::defaults();
    settings.shortcut = "CmdOrCtrl+Escape";
    settings.web_shortcut = "Alt+Escape";
    shortcuts->change_dictation_shortcut(DICTATION_SHORTCUT, settings);
    register_web_shortcut(*APP, settings);
    ASSERT_TRUE(registered("Ctrl+Escape"));
    ASSERT_TRUE(registered("Alt+Escape"));

    for (long dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        pump_for(600ms); // past the debounce of the last press
        keys->press(CONTROL_L);
        keys->press(KEY_ESCAPE);
        ASSERT_TRUE(pump_until(
            [&] { return world.count_log("Recording started") == dictation && escape_grabbed(); }));
        keys->release(KEY_ESCAPE);
        keys->release(CONTROL_L);
        ASSERT_TRUE(pump_until([&] {
            return world.count_log("Waiting for streaming transcription to complete...") ==
                   dictation;
        }));
        world.sessions().back().on_done("dictation " + std::to_string(dictation));
        ASSERT_TRUE(pump_until([&] { return world.rows().size() == std::size_t(dictation); }));
        ASSERT_TRUE(pump_until([&] { return !escape_grabbed(); }));
        EXPECT_TRUE(registered("Ctrl+Escape"));
        EXPECT_TRUE(registered("Alt+Escape"));
    }
    EXPECT_EQ(world.count_log("Shortcut pressed: start recording"), 2);
    EXPECT_EQ(world.count_log("Shortcut released: stop recording"), 2);

    start_recording();
    keys->tap(KEY_ESCAPE);
    ASSERT_TRUE(pump_until([&] { return world.has_log("Cancelling recording..."); }));
    ASSERT_TRUE(pump_until([&] { return !escape_grabbed(); }));
    EXPECT_TRUE(registered("Ctrl+Escape"));
    EXPECT_TRUE(registered("Alt+Escape"));

    keys->press(ALT_L);
    keys->tap(KEY_ESCAPE);
    keys->release(ALT_L);
    EXPECT_TRUE(pump_until([&] { return opened->load() == 1; }));
    EXPECT_EQ(world.rows().size(), 2u);
}

// On a German layout Right Alt is AltGr, the third level's modifier: Escape pressed while
// it is held (the push-to-talk key Right Alt) still cancels.
TEST_F(DictationShortcuts, EscapeWithAltGrHeldOnAGermanLayoutCancels) {
    ASSERT_TRUE(load_keyboard_layout(XVFB->display(), "pc+de+inet(evdev)"));
    ASSERT_TRUE(pump_until([] { return right_alt_is_altgr(); })) << "GDK kept the old keymap";
    start_recording();
    keys->press(RIGHT_ALT); // AltGr (ISO_Level3_Shift) on this layout
    keys->tap(KEY_ESCAPE);
    keys->release(RIGHT_ALT);
    const bool cancelled = pump_until([&] { return world.has_log("Cancelling recording..."); }, 5s);
    ASSERT_TRUE(load_keyboard_layout(XVFB->display(), "pc+us+inet(evdev)"));
    EXPECT_TRUE(pump_until([] { return !right_alt_is_altgr(); })) << "GDK kept the German keymap";
    EXPECT_TRUE(cancelled);
}

} // namespace
} // namespace quorvel::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
