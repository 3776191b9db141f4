// Windows of the shell: a top-level GTK window holding one web view on the application
// URL scheme (quorvel://localhost/<path>).
//
// Threads: every operation may be called from any thread. On the main thread it runs at
// once; elsewhere it is posted onto the main thread and the caller waits for its result
// (so it must never be called from a thread the main thread is waiting for). Window
// handles are cheap shared references; once the window is destroyed every operation
// fails with "window is closed" (a late call from a dictation thread is dropped, not a
// crash).
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::shell {

class App;
struct AppShared;
struct WindowState;

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Every window setting the program gives; the rest are GTK's defaults.
struct WindowConfig {
    std::string label;
    std::string url = "/"; // path on the application URL scheme
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool visible = true; // shown when created
    bool skip_taskbar = false;
    bool resizable = true;
    bool maximizable = true; // false: no maximize button / WM function
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;       // X11 draws no shadow for undecorated windows: kept for the record
    bool transparent = false; // RGBA visual, app-paintable, transparent web-view background
    bool always_on_top = false;
    bool focus = true;               // false: does not take the focus when shown (stays focusable)
    bool accept_first_mouse = false; // X11 always delivers the first click: kept for the record
    std::optional<LogicalPosition> position; // none: the window manager places it
    // On a Wayland session with a layer shell: a surface of the desktop's overlay layer,
    // above every window, that never takes the keyboard focus, placed at `position` by its
    // margins on the output there (a toplevel can be neither placed nor kept on top there).
    // Ignored on X11.
    bool overlay_layer = false;
};

class Window {
public:
    [[nodiscard]] const std::string& label() const;

    [[nodiscard]] Status show() const;
    [[nodiscard]] Status hide() const;
    [[nodiscard]] Status set_focus() const;
    [[nodiscard]] Result<bool> is_visible() const;
    // A close request: the window-event handler sees CloseRequested and may keep the
    // window; otherwise it is destroyed and leaves the App's window list.
    [[nodiscard]] Status close() const;
    // Destroys without asking the window-event handler.
    [[nodiscard]] Status destroy() const;
    [[nodiscard]] Status set_always_on_top(bool on) const;
    [[nodiscard]] Status set_size(LogicalSize size) const;
    [[nodiscard]] Status set_position(LogicalPosition position) const;
    [[nodiscard]] Result<PhysicalPosition> outer_position() const;
    [[nodiscard]] Result<PhysicalPosition> inner_position() const;
    [[nodiscard]] Result<PhysicalSize> inner_size() const;
    [[nodiscard]] Result<PhysicalSize> outer_size() const;
    [[nodiscard]] Result<double> scale_factor() const;
    [[nodiscard]] Result<std::string> title() const;
    // Starts a window-manager move following the pointer (primary button held).
    [[nodiscard]] Status start_dragging() const;
    // The URL that the web view currently shows.
    [[nodiscard]] Result<std::string> url() const;
    // Runs a script in the web view (fire and forget).
    [[nodiscard]] Status eval(std::string script) const;
    // Runs `body` as the body of an async function in the page's main world and hands its
    // outcome to `done` on the main thread: the value that `return` gives (a returned
    // promise is awaited) as JSON, undefined as null; or a failure with the text of the
    // exception that the function threw, or WebKit's text for a value it cannot hand
    // over (a function). Never blocks the caller; `done` is called exactly once, with
    // "window is closed" when the window goes first. For tests that read what the page
    // shows.
    using EvaluateDone = std::function<void(Result<nlohmann::json>)>;
    void evaluate(std::string body, EvaluateDone done) const;
    // X11 window id of the top-level window (0 before it is realised); tests and benches.
    [[nodiscard]] std::uint64_t x11_id() const;

    bool operator==(const Window& other) const { return m_state == other.m_state; }

private:
    friend struct WindowAccess;
    explicit Window(std::shared_ptr<WindowState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<WindowState> m_state;
};

// Builder with every setting of WindowConfig; build() creates the window on the main
// thread (posting and waiting when called elsewhere). Fails when the label is taken.
class WindowBuilder {
public:
    WindowBuilder(const App& app, std::string label, std::string url);

    WindowBuilder& title(std::string value);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& visible(bool value);
    WindowBuilder& skip_taskbar(bool value);
    WindowBuilder& resizable(bool value);
    WindowBuilder& maximizable(bool value);
    WindowBuilder& minimizable(bool value);
    WindowBuilder& closable(bool value);
    WindowBuilder& decorations(bool value);
    WindowBuilder& shadow(bool value);
    WindowBuilder& transparent(bool value);
    WindowBuilder& always_on_top(bool value);
    WindowBuilder& focused(bool value);
    WindowBuilder& accept_first_mouse(bool value);
    WindowBuilder& position(double x, double y);
    WindowBuilder& overlay_layer(bool value);

    [[nodiscard]] Result<Window> build();

private:
    std::shared_ptr<AppShared> m_app;
    WindowConfig m_config;
};

// Window events delivered to the application's window-event handler (main thread).
enum class WindowEventKind { CloseRequested, Destroyed, Moved, Resized, Focused, Unfocused };

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind) {}
    [[nodiscard]] WindowEventKind kind() const { return m_kind; }
    // Only meaningful for CloseRequested: keep the window.
    void prevent_close() { m_close_prevented = true; }
    [[nodiscard]] bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented = false;
};

using WindowEventHandler = std::function<void(const Window& window, WindowEvent& event)>;

} // namespace quorvel::shell
