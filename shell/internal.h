// Shared state behind the App and Window handles. Private to the shell library: it is the
// one header that names GTK and WebKit types.
#pragma once

#include "shell/app.h"
#include "shell/autostart.h"
#include "shell/clipboard.h"
#include "shell/context/context.h"
#include "shell/global_shortcut.h"
#include "shell/opener.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

namespace quorvel::shell {

class SingleInstance;
struct TrayState;

struct WindowState {
    std::weak_ptr<AppShared> app;
    WindowConfig config;
    GtkWidget* window = nullptr; // main thread only; null once destroyed
    WebKitWebView* web_view = nullptr;
    bool destroyed = false; // main thread only
    // The top-level X11 window: set once it is realised, before the window is listed in
    // AppShared::windows, and never changed afterwards.
    std::uint64_t x11_id = 0;
    PhysicalPosition last_position{};
    bool have_position = false;
    // Main thread only. A script for the page runs only once the page's document exists:
    // before, it would run in the view's empty first document and be lost with it, so it
    // waits here (the oldest go first when too many wait).
    bool page_committed = false;
    std::vector<std::string> held_scripts;
    // Whether the window has the keyboard focus, as GTK last said (written on the main
    // thread, read from any).
    std::atomic<bool> has_focus{false};
    // On the overlay layer (window_layer_shell.cpp); main thread only.
    struct Layer {
        bool on_layer = false;
        LogicalPosition output; // the output's top-left corner, logical pixels
        LogicalPosition margin; // from that corner to the window's
        bool dragging = false;
        LogicalPosition hold; // where the pointer holds the window, window-relative
    } layer;
};

struct AppShared {
    AppContext context;
    std::thread::id main_thread;

    std::mutex state_mutex;
    std::map<std::type_index, std::shared_ptr<void>> states; // guarded by state_mutex

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows; // guarded

    // Set by the builder, read-only afterwards.
    CommandHandler command_handler;
    SetupHook setup_hook;
    WindowEventHandler window_event_handler;
    std::vector<std::string> argv;
    // The user's runtime folder (AppBuilder::runtime_dir): the single-instance lock and
    // socket, the tray's icon file.
    std::filesystem::path runtime_dir;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<GlobalShortcuts> shortcuts;
    std::unique_ptr<Opener> opener;
    std::optional<UpdaterConfig> updater;
    std::unique_ptr<SingleInstance> single_instance;

    // Main thread only.
    WebKitWebContext* web_context = nullptr; // owned (one web process for every view)
    WebKitWebView* root_view = nullptr;      // first view; later views are related to it
    std::vector<std::shared_ptr<TrayState>> trays;
    int exit_code = 0;
    bool loop_running = false;
    bool quit_requested = false;

    ~AppShared();
};

struct AppAccess {
    static App make(std::shared_ptr<AppShared> shared) { return App(std::move(shared)); }
    static const std::shared_ptr<AppShared>& shared(const App& app) { return app.m_shared; }
};
struct WindowAccess {
    static Window make(std::shared_ptr<WindowState> state) { return Window(std::move(state)); }
    static const std::shared_ptr<WindowState>& state(const Window& w) { return w.m_state; }
};

// Posts onto the GLib main context (main thread); the functor is deleted by the source's
// destroy-notify whether or not it ran.
void post_to_main(std::function<void()> fn);

// A registered shortcut of a backend whose events come off the main thread (sway, KWin).
struct HeldShortcut {
    Shortcut shortcut;
    ShortcutHandler handler;
    bool held = false; // main thread only
};
// global_shortcut.cpp (any thread): hands a press or a release to the handler on the main
// thread; there a press while held (a repeat) and a release without its press are dropped,
// so a hold is one press and one release. Nothing is delivered once `app` has ended.
void deliver_on_main(const std::weak_ptr<AppShared>& app, std::shared_ptr<HeldShortcut> shortcut,
                     bool pressed);

// A new pixbuf of RGBA pixels (4 bytes a pixel, rows top to bottom), or null when `rgba`
// does not hold width x height of them. The caller owns the reference.
inline GdkPixbuf* pixbuf_from_rgba(std::uint32_t width, std::uint32_t height,
                                   std::span<const std::uint8_t> rgba) {
    if (width == 0 || rgba.size() != std::size_t(width) * height * 4) {
        return nullptr;
    }
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(width),
                                                  int(height), int(width) * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The message of a failed GLib call (`fallback` when it set none); the error is cleared.
inline std::string take_error_message(GError*& error, std::string_view fallback = "unknown error") {
    std::string message = error != nullptr ? error->message : std::string(fallback);
    g_clear_error(&error);
    return message;
}

// web_view.cpp
void install_url_scheme(AppShared& shared);
WebKitWebView* create_web_view(const std::shared_ptr<AppShared>& shared,
                               const std::shared_ptr<WindowState>& window);
// window.cpp (main thread)
// Fails when the label is taken.
[[nodiscard]] Result<Window> create_window(const std::shared_ptr<AppShared>& app,
                                           const WindowConfig& config);
void dispatch_window_event(const std::shared_ptr<WindowState>& window, WindowEvent& event);
void destroy_window(const std::shared_ptr<WindowState>& window);
// Tells the window-event handler and the page that the window moved to `position`.
void notify_moved(const std::shared_ptr<WindowState>& window, PhysicalPosition position);
// The size bounds of WindowConfig for a window `width` x `height`.
void apply_size_hints(GtkWindow* window, const WindowConfig& config, int width, int height);
// window_layer_shell.cpp (main thread)
// Puts a window that asks for the overlay layer there, before it is realised, when the
// display is Wayland with a layer shell; false (an ordinary toplevel) otherwise.
bool place_on_overlay_layer(const std::shared_ptr<WindowState>& window);
void set_layer_position(WindowState& window, LogicalPosition position);
PhysicalPosition layer_outer_position(const WindowState& window);
// Moves the window with the pointer while its first button stays down.
[[nodiscard]] Status begin_layer_drag(WindowState& window);
// web_view_script.cpp
// "window.__quorvel_event(name, payload)" for one page.
std::string event_script(std::string_view name, const nlohmann::json& payload);
// Runs `script` in the view, fire and forget (main thread).
// Runs `script` in the window's page, or holds it until the page's document exists.
void run_page_script(WindowState& window, std::string script);
// The page's document exists (its load has committed): the held scripts run, in order.
void page_committed(WindowState& window);
// A new load has started: scripts wait for its document.
void page_load_started(WindowState& window);

} // namespace quorvel::shell
