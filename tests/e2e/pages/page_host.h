// The program's real pages (the built pages through the real page table and URL scheme)
// in the real shell and web view on a private Xvfb, with a scripted native side.
//
// - ScriptedNative is the command dispatcher: each command answers what the test scripted
//   (a value, a rejection text, or nothing yet: the test answers a held call later), and
//   every call is recorded with its window, arguments and wall-clock time, in order.
//   A command nobody scripted is rejected as the real dispatcher rejects unknown names.
// - PageHost is the one App of the test process (GTK initialises once per process) with
//   its X server, session bus and temp HOME; it opens the real main and overlay windows.
// - Page drives one window as a user does (XTest pointer and keys on the real window) and
//   reads the page through the shell's evaluate facility.
//
// Threads: everything runs on the test's main thread, which is the App's main thread;
// waiting turns the GTK loop, so the shell, the web views and the scripted answers move
// while a test waits. Times are wall-clock milliseconds since 1970 on both sides
// (the page's performance.timeOrigin + performance.now()), so page and native times
// compare directly.
#pragma once

#include "platform/common/error.h"
#include "shell/app.h"
#include "shell/command.h"
#include "shell/window.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/xvfb.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Wall-clock milliseconds since 1970.
double now_ms();

// Turns the GTK loop until `done` holds or the timeout passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
// Turns the GTK loop for a while.
void pump_for(std::chrono::milliseconds duration);

// What one command answers.
class Reply {
public:
    static Reply value(json v) { return Reply(Kind::Value, std::move(v), {}); }
    static Reply reject(std::string text) { return Reply(Kind::Reject, nullptr, std::move(text)); }
    // No answer now: the call waits until the test answers it (ScriptedNative::answer_held).
    static Reply hold() { return Reply(Kind::Hold, nullptr, {}); }

    enum class Kind { Value, Reject, Hold };
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const json& value() const { return m_value; }
    [[nodiscard]] const std::string& text() const { return m_text; }

private:
    Reply(Kind kind, json value, std::string text)
        : m_kind(kind)
        , m_value(std::move(value))
        , m_text(std::move(text)) {}
    Kind m_kind;
    json m_value;
    std::string m_text;
};

struct RecordedCall {
    std::string window;
    std::string cmd;
    json args;
    double at_ms = 0;
};

class ScriptedNative {
public:
    using Script = std::function<Reply(const json& args)>;

    // Every later call of `cmd` answers `reply` (replacing what was scripted before).
    void script(const std::string& cmd, Reply reply);
    void script(const std::string& cmd, Script script);
    // The next calls of `cmd` answer these replies one by one; then the standing script
    // answers again.
    void script_next(const std::string& cmd, std::initializer_list<Reply> replies);

    // The dispatcher the App is built with.
    bool dispatch(const shell::App& app, shell::CommandCall& call);

    [[nodiscard]] const std::vector<RecordedCall>& calls() const { return m_calls; }
    [[nodiscard]] std::vector<RecordedCall> calls_of(const std::string& cmd) const;
    // The command names in the order they were called, leaving out `ignored` (the page's
    // background polls, say).
    [[nodiscard]] std::vector<std::string>
    names(const std::vector<std::string>& ignored = {}) const;
    void forget_calls() { m_calls.clear(); }
    void forget_calls_of(const std::string& cmd);
    // Waits until `count` calls of `cmd` are recorded.
    bool wait_for_calls(const std::string& cmd, std::size_t count,
                        std::chrono::milliseconds timeout = 10s) const;

    // Answers the oldest held call of `cmd`; false when none is held.
    bool answer_held(const std::string& cmd, const Reply& reply);
    [[nodiscard]] std::size_t held(const std::string& cmd) const;

private:
    std::map<std::string, Script, std::less<>> m_scripts;
    std::map<std::string, std::deque<Reply>, std::less<>> m_next;
    std::map<std::string, std::deque<shell::Responder>, std::less<>> m_held;
    std::vector<RecordedCall> m_calls;
};

// The default settings record as get_settings sends it.
json default_settings();
// The answers a freshly started program gives the main page: `settings` as stored, an
// empty history, every permission granted, start at login off, the keys reaching every
// application.
void script_program_defaults(ScriptedNative& native, const json& settings = default_settings());

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    [[nodiscard]] double center_x() const { return x + width / 2; }
    [[nodiscard]] double center_y() const { return y + height / 2; }
};

class PageHost;

class Page {
public:
    Page(PageHost& host, shell::Window window)
        : m_host(&host)
        , m_window(std::move(window)) {}

    [[nodiscard]] const shell::Window& window() const { return m_window; }

    // Runs `body` as an async function in the page (the page-side helpers of
    // page_helpers.js are there as `__t`) and returns what it returns. A script error
    // fails the test and gives null.
    json eval(const std::string& body) const;
    [[nodiscard]] Result<json> try_eval(const std::string& body) const;
    // Evaluates `condition` (an expression) until it is truthy.
    bool wait_for(const std::string& condition, std::chrono::milliseconds timeout = 10s) const;
    // Script errors and unhandled rejections since the helpers went in or were cleared.
    [[nodiscard]] json page_errors() const;
    // Loads the page afresh and waits until its root has rendered.
    void reload() const;
    // Waits for the first render after the window was created.
    void wait_loaded() const;

    // The element that `selector` matches, in CSS pixels of the viewport. A selector is a
    // CSS selector, "text=..." for the innermost element whose whole text is that
    // ("button:text=..." for the innermost such button), or "js=..." for the element that
    // a page expression gives.
    [[nodiscard]] Rect rect(const std::string& selector) const;
    // A primary-button click in the middle of the element, through the X server, once it
    // is scrolled into view.
    void click(const std::string& selector) const;
    void click_at(double x, double y) const;
    // The page's text of the element (innerText), or "" when it is absent.
    [[nodiscard]] std::string text(const std::string& selector) const;
    [[nodiscard]] bool exists(const std::string& selector) const;
    // A computed style property of the element.
    [[nodiscard]] std::string style(const std::string& selector, const std::string& property) const;

    // The pixels of a part of the viewport as the X server has them.
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb; // row by row, three bytes a pixel
        [[nodiscard]] const std::uint8_t* at(int x, int y) const {
            return &rgb[(std::size_t(y) * width + x) * 3];
        }
    };
    [[nodiscard]] Pixels pixels(const Rect& area) const;

    // Where the viewport's (0, 0) is on the screen.
    [[nodiscard]] std::pair<int, int> screen_origin() const;
    // The window's pixels as a PNG in the screenshot folder; returns its path.
    std::filesystem::path screenshot(const std::string& name) const;

private:
    PageHost* m_host;
    shell::Window m_window;
};

class PageHost {
public:
    // Starts the X server, bus and HOME, and builds the App with `native` as dispatcher.
    static Result<std::unique_ptr<PageHost>> start();
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    [[nodiscard]] shell::App& app() { return *m_app; }
    [[nodiscard]] ScriptedNative& native() { return m_native; }
    [[nodiscard]] KeyInjector& input() { return *m_input; }
    [[nodiscard]] const std::string& display() const { return m_xvfb->display(); }

    // The program's main window (its real settings, shown) and the overlay window at
    // (x, y), each loaded and with the page-side helpers in.
    Page open_main();
    Page open_overlay(double x, double y);

    // Gives `window` the X input focus, as a window manager does on a click.
    void focus(const shell::Window& window);
    // A select's menu as the web view shows it: a popup window of its own that takes the
    // keyboard and holds GTK's grab while it is open. Changing while it opens or closes.
    enum class MenuState { Closed, Changing, Open };
    [[nodiscard]] MenuState menu_state() const;
    // The X keycode of a keysym in the current layout.
    [[nodiscard]] unsigned keycode(const std::string& keysym) const;
    // Presses the keys in order and lets them go in reverse order.
    void chord(const std::vector<unsigned>& keycodes);
    // setxkbmap on this display; "us" is the X server's own layout.
    Status set_layout(const std::string& layout);
    // Window moves the shell reported (wall-clock times), for drag tests.
    [[nodiscard]] const std::vector<double>& moves_of(const std::string& label) const;

    [[nodiscard]] std::filesystem::path screenshot_dir() const;

private:
    PageHost() = default;
    std::optional<XvfbServer> m_xvfb;
    std::optional<TempHome> m_home;
    std::optional<DbusSession> m_bus;
    std::optional<shell::App> m_app;
    std::optional<KeyInjector> m_input;
    void* m_display = nullptr; // Display*: keycode lookups and input focus
    ScriptedNative m_native;
    std::map<std::string, std::vector<double>> m_moves;
};

// A gtest environment that owns the PageHost of the process; PAGES is set while it lives.
extern PageHost* PAGES;
void install_page_host_environment();

} // namespace quorvel::test
