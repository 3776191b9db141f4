// The shell against a real X server (a private Xvfb), real GTK and WebKit: pages served
// from the application URL scheme call native code through the command channel, the
// capability decides the shell's own operations, events reach every page, close requests
// reach the window-event handler, and global shortcuts see injected keys.
//
// One App per process (GTK initialises once); the test's main thread is the App's main
// thread and turns the loop while it waits.
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/clipboard.h"
#include "shell/global_shortcut.h"
#include "shell/tray.h"
#include "src/ui/context.h"
#include "tests/integration/shell/fixture_pages.h"
#include "tests/integration/shell/main_loop.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#undef Status
#undef None
#undef Bool

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

struct Report {
    std::string window;
    bool ok = false;
    nlohmann::json value;
    std::string error;
};

// Shared by the command handler (main thread) and the test body (main thread too).
struct Harness {
    std::multimap<std::string, Report> reports; // by tag
    std::vector<std::pair<std::string, WindowEventKind>> window_events;
    bool keep_main = true;
};

Harness* HARNESS = nullptr;
std::optional<test::XvfbServer> XVFB;
std::optional<test::TempDir> BUS_DIR;
std::optional<test::DbusSession> BUS;
std::optional<App> APP;

using test::pump_until;

// Runs `work` on a thread of its own while this (main) thread turns the main loop, until the
// work has finished; what it wrote may be read after the return. False when it took longer
// than `timeout` (it is still waited for).
bool pump_while(const std::function<void()>& work, std::chrono::milliseconds timeout = 15s) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    const bool in_time = pump_until([&] { return done.load(); }, timeout);
    while (!pump_until([&] { return done.load(); })) {
    }
    worker.join();
    return in_time;
}

std::optional<Report> wait_report(const std::string& tag, const std::string& window = "") {
    std::optional<Report> found;
    pump_until([&] {
        for (auto [it, end] = HARNESS->reports.equal_range(tag); it != end; ++it) {
            if (window.empty() || it->second.window == window) {
                found = it->second;
                HARNESS->reports.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

bool handle_command(const App&, CommandCall& call) {
    if (call.name == "report") {
        Report r;
        r.window = call.window_label;
        r.ok = call.args.value("ok", false);
        r.value = call.args.contains("value") ? call.args["value"] : nlohmann::json();
        r.error = call.args.value("error", "");
        HARNESS->reports.emplace(call.args.value("tag", ""), std::move(r));
        call.responder.resolve(nullptr);
        return true;
    }
    if (call.name == "echo") {
        call.responder.resolve(call.args);
        return true;
    }
    if (call.name == "async_echo") {
        // Answered later from another thread, as run-time commands are.
        std::thread([responder = call.responder, args = call.args] {
            std::this_thread::sleep_for(20ms);
            responder.resolve(args);
        }).detach();
        return true;
    }
    if (call.name == "fails") {
        call.responder.reject("it failed: \"quoted\"");
        return true;
    }
    return false;
}

void on_window_event(const Window& window, WindowEvent& event) {
    HARNESS->window_events.emplace_back(window.label(), event.kind());
    if (event.kind() == WindowEventKind::CloseRequested && window.label() == "main" &&
        HARNESS->keep_main) {
        (void)window.hide();
        event.prevent_close();
    }
}

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        auto server = test::XvfbServer::start();
        ASSERT_TRUE(server) << server.error().text();
        XVFB.emplace(std::move(*server));
        setenv("DISPLAY", XVFB->display().c_str(), 1);
        // A bus of our own: without one GLib would autolaunch a session bus for the tray.
        BUS_DIR.emplace();
        auto bus = test::DbusSession::start(BUS_DIR->path(), false);
        ASSERT_TRUE(bus) << bus.error().text();
        BUS.emplace(std::move(*bus));
        setenv("DBUS_SESSION_BUS_ADDRESS", BUS->address().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GDK_BACKEND", "x11", 1);
        HARNESS = new Harness();
        AppBuilder builder;
        builder.with_clipboard().with_opener().with_global_shortcuts();
        // The tray's icon file goes there, not into the user's runtime folder.
        builder.runtime_dir(BUS_DIR->path());
        builder.on_command(handle_command).on_window_event(on_window_event);
        auto app = builder.build(quorvel::build_app_context(test::shell_fixture_pages()));
        ASSERT_TRUE(app) << app.error().text();
        APP.emplace(*app);
    }
    void TearDown() override {
        if (APP) {
            for (const Window& w : APP->windows()) {
                (void)w.destroy();
            }
            pump_until([] { return false; }, 100ms);
        }
        APP.reset();
        XVFB.reset();
        BUS.reset();
        BUS_DIR.reset();
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

Window open_window(const std::string& label, const std::string& url, bool transparent = false) {
    if (auto existing = APP->window(label)) {
        return *existing;
    }
    WindowBuilder builder(*APP, label, url);
    builder.title("win-" + label).inner_size(400, 300);
    if (transparent) {
        builder.transparent(true).decorations(false).resizable(false).always_on_top(true).focused(
            false);
    }
    auto window = builder.build();
    EXPECT_TRUE(window) << window.error().text();
    auto loaded = wait_report("loaded", label);
    EXPECT_TRUE(loaded) << "page did not load in " << label;
    if (loaded) {
        EXPECT_EQ(loaded->value, label); // the window label reaches the page
    }
    return *window;
}

Report run_call(const Window& window, const std::string& tag, const std::string& cmd,
                const nlohmann::json& args = nlohmann::json::object()) {
    (void)window.eval("runCall(" + nlohmann::json(tag).dump() + ", " + nlohmann::json(cmd).dump() +
                      ", " + args.dump() + ");");
    auto report = wait_report(tag, window.label());
    EXPECT_TRUE(report) << "no answer to " << cmd;
    return report.value_or(Report{});
}

TEST(ShellApp, CommandsRoundTripAndUnknownNamesAreRejected) {
    Window main = open_window("main", "/");
    Report echo = run_call(main, "echo", "echo", {{"a", 1}, {"s", "ü\"x"}});
    EXPECT_TRUE(echo.ok) << echo.error;
    EXPECT_EQ(echo.value, (nlohmann::json{{"a", 1}, {"s", "ü\"x"}}));

    Report later = run_call(main, "async", "async_echo", {{"n", 5}});
    EXPECT_TRUE(later.ok);
    EXPECT_EQ(later.value, (nlohmann::json{{"n", 5}}));

    Report failed = run_call(main, "fails", "fails");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "it failed: \"quoted\"");

    for (const char* name : {"nope", "Echo", "echo ", ""}) {
        Report unknown = run_call(main, std::string("unknown-") + name, name);
        EXPECT_FALSE(unknown.ok);
        EXPECT_EQ(unknown.error, std::string("Command ") + name + " not found");
    }
}

TEST(ShellApp, CapabilityGrantsTheOverlayItsOperationsAndRefusesTheRest) {
    Window overlay = open_window("overlay", "/src/overlay/index.html", true);
    ASSERT_TRUE(overlay.show());
    Report resized =
        run_call(overlay, "resize", "plugin:window|set_size", {{"width", 320}, {"height", 96}});
    EXPECT_TRUE(resized.ok) << resized.error;
    auto probe = test::XProbe::open(XVFB->display());
    ASSERT_TRUE(probe);
    EXPECT_TRUE(test::wait_until(
        [&] {
            g_main_context_iteration(nullptr, FALSE);
            auto w = probe->find("win-overlay");
            return w && w->width == 320 && w->height == 96;
        },
        5s))
        << "size " << probe->find("win-overlay")->width << "x"
        << probe->find("win-overlay")->height;

    Report scale = run_call(overlay, "scale", "plugin:window|scale_factor");
    EXPECT_TRUE(scale.ok);
    EXPECT_EQ(scale.value, 1.0);
    Report position = run_call(overlay, "pos", "plugin:window|outer_position");
    EXPECT_TRUE(position.ok) << position.error;
    EXPECT_TRUE(position.value.contains("x") && position.value.contains("y"));

    for (const char* refused : {"plugin:window|show", "plugin:window|hide", "plugin:window|close",
                                "plugin:clipboard-manager|read_text"}) {
        Report r = run_call(overlay, refused, refused);
        EXPECT_FALSE(r.ok) << refused;
        EXPECT_NE(r.error.find("not allowed"), std::string::npos) << r.error;
    }
    EXPECT_TRUE(APP->window("overlay").has_value()); // "close" did nothing

    Report opener =
        run_call(overlay, "file-url", "plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(opener.ok);
    EXPECT_NE(opener.error.find("not allowed"), std::string::npos) << opener.error;
}

TEST(ShellApp, ClipboardWriteFromThePageIsReadableAndWeStayOwner) {
    Window main = open_window("main", "/");
    Report written =
        run_call(main, "copy", "plugin:clipboard-manager|write_text", {{"text", "héllo clip"}});
    EXPECT_TRUE(written.ok) << written.error;
    auto text = APP->clipboard().read_text();
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, "héllo clip");

    // From another thread too (posted onto the main loop, which this thread turns).
    std::optional<Result<std::string>> from_thread;
    ASSERT_TRUE(pump_while([&] {
        ASSERT_TRUE(APP->clipboard().write_text("second"));
        from_thread = APP->clipboard().read_text();
    }));
    ASSERT_TRUE(from_thread.has_value());
    ASSERT_TRUE(*from_thread);
    EXPECT_EQ(**from_thread, "second");
}

TEST(ShellApp, EmitReachesEveryWindow) {
    open_window("main", "/");
    open_window("overlay", "/src/overlay/index.html", true);
    ASSERT_TRUE(APP->emit("history-updated", nullptr));
    auto a = wait_report("event:history-updated", "main");
    auto b = wait_report("event:history-updated", "overlay");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->value.is_null());

    // From another thread, with a text payload that needs escaping.
    std::thread([] { (void)APP->emit("asr-interim", "say \"hi\"</script>\n"); }).join();
    auto c = wait_report("event:asr-interim", "overlay");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value, "say \"hi\"</script>\n");
}

TEST(ShellApp, PagesNeverLeaveOurScheme) {
    Window main = open_window("main", "/");
    ASSERT_TRUE(main.eval("location.href = 'https://example.com/';"));
    ASSERT_TRUE(main.eval("location.href = 'file:///etc/hostname';"));
    pump_until([] { return false; }, 500ms);
    auto url = main.url();
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, "quorvel://localhost/");
    // The page is still the same document, not a reload.
    Report still = run_call(main, "still", "echo", {{"alive", true}});
    EXPECT_TRUE(still.ok);
}

TEST(ShellApp, EvaluateHandsBackWhatThePageReturnsOrThrows) {
    Window main = open_window("main", "/");
    struct Case {
        const char* body;
        bool ok;
        nlohmann::json value; // the value, or the error text when !ok
    };
    const std::vector<Case> cases = {
        {"return {title: document.getElementById('title').textContent, n: __counter};",
         true,
         {{"title", "shell test page"}, {"n", 1}}},
        {"return await new Promise((r) => setTimeout(() => r([1, 'ü']), 20));", true,
         nlohmann::json::array({1, "ü"})},
        {"document.title;", true, nullptr}, // no return: undefined
        {"return () => 1;", false, ""},     // WebKit hands no function over
        {"throw new Error('broken \"page\"');", false, "broken \"page\""},
        {"return await Promise.reject(new Error('refused'));", false, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        std::optional<Result<nlohmann::json>> outcome;
        main.evaluate(c.body, [&](Result<nlohmann::json> r) { outcome = std::move(r); });
        ASSERT_TRUE(pump_until([&] { return outcome.has_value(); }));
        ASSERT_EQ(outcome->has_value(), c.ok) << (c.ok ? outcome->error().text() : "");
        if (c.ok) {
            EXPECT_EQ(**outcome, c.value);
        } else {
            EXPECT_NE(outcome->error().text().find(c.value.get<std::string>()), std::string::npos)
                << outcome->error().text();
        }
    }

    // A window that is gone answers once, with the reason.
    WindowBuilder builder(*APP, "short-lived", "/");
    auto gone = builder.title("win-short-lived").inner_size(100, 100).build();
    ASSERT_TRUE(gone);
    ASSERT_TRUE(gone->destroy());
    int answers = 0;
    std::string text;
    gone->evaluate("return 1;", [&](Result<nlohmann::json> r) {
        ++answers;
        text = r ? "" : r.error().text();
    });
    ASSERT_TRUE(pump_until([&] { return answers > 0; }));
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(text, "window is closed");
}

TEST(ShellApp, CloseRequestsGoThroughTheWindowEventHandler) {
    Window main = open_window("main", "/");
    Window overlay = open_window("overlay", "/src/overlay/index.html", true);
    ASSERT_TRUE(main.show());
    ASSERT_TRUE(overlay.show());
    auto probe = test::XProbe::open(XVFB->display());
    ASSERT_TRUE(probe);
    ASSERT_TRUE(pump_until([&] {
        auto w = probe->find("win-main");
        return w && w->mapped;
    }));
    HARNESS->window_events.clear();
    probe->request_close(main.x11_id());
    ASSERT_TRUE(pump_until([&] {
        auto visible = main.is_visible();
        return visible && !*visible;
    }));
    EXPECT_TRUE(APP->window("main").has_value());
    // The page was kept: its state survives a hide and a show.
    ASSERT_TRUE(main.eval("window.__counter += 1;"));
    ASSERT_TRUE(main.show());
    Report counter = run_call(main, "counter", "echo", nlohmann::json::object());
    (void)counter;
    ASSERT_TRUE(main.eval("runCall('c', 'echo', {n: window.__counter});"));
    auto c = wait_report("c", "main");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->value["n"], 2);

    // A window the handler leaves alone is destroyed and leaves the App.
    ASSERT_TRUE(overlay.close());
    ASSERT_TRUE(pump_until([] { return !APP->window("overlay").has_value(); }));
    EXPECT_FALSE(overlay.show()); // a late call on a closed window fails, no crash
    bool destroyed = false;
    for (const auto& [label, kind] : HARNESS->window_events) {
        destroyed = destroyed || (label == "overlay" && kind == WindowEventKind::Destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(ShellApp, WindowHintsCarryTheSettings) {
    if (auto old = APP->window("hinted")) {
        (void)old->destroy();
    }
    WindowBuilder builder(*APP, "hinted", "/");
    builder.title("win-hinted")
        .inner_size(420, 680)
        .min_inner_size(380, 400)
        .maximizable(false)
        .skip_taskbar(true)
        .visible(true);
    auto window = builder.build();
    ASSERT_TRUE(window);
    auto probe = test::XProbe::open(XVFB->display());
    ASSERT_TRUE(probe);
    std::optional<test::XProbe::TopLevel> top;
    ASSERT_TRUE(pump_until([&] {
        top = probe->find("win-hinted");
        return top && top->mapped;
    }));
    EXPECT_EQ(top->width, 420);
    EXPECT_EQ(top->height, 680);
    EXPECT_EQ(probe->min_size(top->id), (std::optional<std::pair<int, int>>{{380, 400}}));
    auto motif = probe->motif_hints(top->id);
    ASSERT_TRUE(motif);
    constexpr long MWM_HINTS_FUNCTIONS = 1;
    constexpr long MWM_FUNC_ALL = 1;
    constexpr long MWM_FUNC_MAXIMIZE = 16;
    EXPECT_TRUE(((*motif)[0] & MWM_HINTS_FUNCTIONS) != 0);
    // "All functions but maximize".
    EXPECT_EQ((*motif)[1], MWM_FUNC_ALL | MWM_FUNC_MAXIMIZE);
    auto state = probe->net_wm_state(top->id);
    EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
    (void)window->destroy();
}

TEST(ShellApp, GlobalShortcutSeesPressAndReleaseAndRefusesTakenCombinations) {
    auto keys = test::KeyInjector::open(XVFB->display());
    ASSERT_TRUE(keys);
    auto shortcut = parse_shortcut("CmdOrCtrl+Shift+K");
    ASSERT_TRUE(shortcut);
    std::vector<ShortcutState> seen;
    ASSERT_TRUE(APP->global_shortcut().register_shortcut(
        *shortcut, [&](const App&, const Shortcut& s, ShortcutState state) {
            EXPECT_EQ(s, *shortcut);
            seen.push_back(state);
        }));
    EXPECT_TRUE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().register_shortcut(*shortcut, nullptr));

    constexpr unsigned CONTROL_L = 37, SHIFT_L = 50, KEY_K = 45, NUM_LOCK = 77;
    keys->press(CONTROL_L);
    keys->press(SHIFT_L);
    keys->tap(KEY_K);
    keys->release(SHIFT_L);
    keys->release(CONTROL_L);
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }, 5s));
    EXPECT_EQ(seen, (std::vector<ShortcutState>{ShortcutState::Pressed, ShortcutState::Released}));

    // Held, the shortcut leaves the keyboard to the focused window, also across the
    // repeated presses; the release arrives once the key is up. (Whether another client can
    // grab the keyboard at some instant depends on when the repeats come; where typed keys
    // end up does not.)
    seen.clear();
    test::TargetWindow target(test::TargetWindow::Kind::Entry);
    ASSERT_TRUE(target.show_and_focus());
    constexpr unsigned KEY_A = 38;
    // Presses of one letter the window received, in either case.
    const auto presses_of = [&](char letter) {
        const auto names = target.keys_seen();
        return std::count_if(names.begin(), names.end(), [&](const std::string& name) {
            return name.size() == 1 && std::tolower(name[0]) == letter;
        });
    };
    keys->press(CONTROL_L);
    keys->press(SHIFT_L);
    keys->press(KEY_K);
    ASSERT_TRUE(pump_until([&] { return !seen.empty(); }, 5s));
    keys->tap(KEY_A);
    ASSERT_TRUE(pump_until([&] { return presses_of('a') == 1; }, 5s));
    // Past the server's repeat delay.
    pump_until([] { return false; }, 800ms);
    keys->tap(KEY_A);
    ASSERT_TRUE(pump_until([&] { return presses_of('a') == 2; }, 5s));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ShortcutState::Released), 0);
    keys->release(KEY_K);
    keys->release(SHIFT_L);
    keys->release(CONTROL_L);
    ASSERT_TRUE(pump_until([&] { return seen.back() == ShortcutState::Released; }, 5s));
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ShortcutState::Released), 1);
    // The repeats of the held key are not presses of their own.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), ShortcutState::Pressed), 1);
    // The shortcut's own key, repeats included, stays ours.
    EXPECT_EQ(presses_of('k'), 0);

    // With NumLock on, the same combination still arrives.
    seen.clear();
    keys->tap(NUM_LOCK);
    keys->press(CONTROL_L);
    keys->press(SHIFT_L);
    keys->tap(KEY_K);
    keys->release(SHIFT_L);
    keys->release(CONTROL_L);
    keys->tap(NUM_LOCK);
    ASSERT_TRUE(pump_until([&] { return seen.size() >= 2; }, 5s));

    // Unregistered: the keys reach nothing of ours.
    ASSERT_TRUE(APP->global_shortcut().unregister(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().is_registered(*shortcut));
    EXPECT_FALSE(APP->global_shortcut().unregister(*shortcut));
    seen.clear();
    keys->press(CONTROL_L);
    keys->press(SHIFT_L);
    keys->tap(KEY_K);
    keys->release(SHIFT_L);
    keys->release(CONTROL_L);
    pump_until([] { return false; }, 300ms);
    EXPECT_TRUE(seen.empty());

    // A combination another client grabbed first is refused.
    Display* other = XOpenDisplay(XVFB->display().c_str());
    ASSERT_NE(other, nullptr);
    constexpr unsigned KEY_J = 44;
    XGrabKey(other, KEY_J, ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    auto taken = parse_shortcut("CmdOrCtrl+Alt+J");
    ASSERT_TRUE(taken);
    auto refused = APP->global_shortcut().register_shortcut(*taken, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("another application"), std::string::npos);
    EXPECT_FALSE(APP->global_shortcut().is_registered(*taken));
    XCloseDisplay(other);
    // Once the other client is gone, the combination is free.
    pump_until([] { return false; }, 100ms);
    EXPECT_TRUE(APP->global_shortcut().register_shortcut(*taken, nullptr));
    EXPECT_TRUE(APP->global_shortcut().unregister(*taken));
}

TEST(ShellApp, StateRegistryKeepsOneObjectPerType) {
    struct Thing {
        int n;
    };
    EXPECT_EQ(APP->state<Thing>(), nullptr);
    EXPECT_TRUE(APP->manage(std::make_shared<Thing>(Thing{1})));
    EXPECT_FALSE(APP->manage(std::make_shared<Thing>(Thing{2})));
    ASSERT_NE(APP->state<Thing>(), nullptr);
    EXPECT_EQ(APP->state<Thing>()->n, 1);
    // post_and_wait from another thread runs on this (main) thread.
    std::optional<bool> on_main;
    ASSERT_TRUE(
        pump_while([&] { on_main = APP->post_and_wait([] { return APP->on_main_thread(); }); }));
    EXPECT_TRUE(*on_main);
}

TEST(ShellApp, MenuClicksReachTheTrayHandlerWithTheirIds) {
    auto quit = MenuEntry::item("quit", "Quit", true);
    auto en = MenuEntry::check_item("lang:en-us", "English", true, false);
    auto zh = MenuEntry::check_item("lang:zh-cn", "Chinese", true, true);
    ASSERT_TRUE(quit && en && zh);
    auto languages = MenuEntry::submenu("Language", true, {*en, *zh});
    ASSERT_TRUE(languages);
    EXPECT_EQ(languages->kind(), MenuEntryKind::Submenu);
    EXPECT_FALSE(languages->id().empty());
    auto menu = Menu::create({*languages, *quit});
    ASSERT_TRUE(menu);
    std::vector<std::string> clicks;
    auto tray = TrayIcon::create(
        *APP,
        TrayIconConfig{"test-tray", RgbaImage{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 255)},
                       *menu, true, std::nullopt, [&](const App&, const std::string& id) {
                           clicks.push_back(id);
                       }});
    ASSERT_TRUE(tray) << tray.error().text();

    // The program changing a check mark is not a click.
    ASSERT_TRUE(en->set_checked(true));
    ASSERT_TRUE(zh->set_checked(false));
    EXPECT_TRUE(clicks.empty());
    EXPECT_TRUE(en->is_checked().value_or(false));
    EXPECT_FALSE(quit->set_checked(true)); // not a check item

    // Clicks, also inside a submenu, carry the entry's id.
    quit->activate();
    zh->activate();
    EXPECT_EQ(clicks, (std::vector<std::string>{"quit", "lang:zh-cn"}));

    ASSERT_TRUE(quit->set_text("Beenden"));
    EXPECT_EQ(quit->text().value_or(""), "Beenden");
}

TEST(ShellApp, WindowsCanBeMadeAndDrivenFromOtherThreads) {
    std::optional<Result<Window>> made;
    std::optional<Status> resized;
    ASSERT_TRUE(pump_while([&] {
        WindowBuilder builder(*APP, "threaded", "/");
        builder.title("win-threaded").inner_size(320, 48).resizable(false).visible(true);
        made = builder.build();
        if (*made) {
            resized = (*made)->set_size({320, 120});
        }
    }));
    ASSERT_TRUE(*made);
    EXPECT_TRUE(*resized);
    // A second window of the same label is refused.
    WindowBuilder again(*APP, "threaded", "/");
    EXPECT_FALSE(again.build());
    auto probe = test::XProbe::open(XVFB->display());
    ASSERT_TRUE(probe);
    EXPECT_TRUE(pump_until(
        [&] {
            auto w = probe->find("win-threaded");
            return w && w->width == 320 && w->height == 120;
        },
        5s));
    std::optional<Status> closed;
    EXPECT_TRUE(pump_while([&] { closed = (*made)->close(); }));
    EXPECT_TRUE(*closed);
    EXPECT_FALSE(APP->window("threaded").has_value());
}

} // namespace
} // namespace quorvel::shell
