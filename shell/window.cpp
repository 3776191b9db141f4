// Top-level windows: creation from WindowConfig, the operations, and the GTK signals that
// become window events.
#include "shell/internal.h"

#include <gdk/gdkx.h>
#undef Status // Xlib's macro would rename our Status type
#include <nlohmann/json.hpp>

#include <cmath>

namespace quorvel::shell {

namespace {

// Runs `fn` on the main thread against a live window, or fails when it is gone.
template <typename F>
auto with_window(const std::shared_ptr<WindowState>& state, F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto app = state->app.lock();
    if (!app) {
        return R(fail("window is closed"));
    }
    return AppAccess::make(app).post_and_wait([&]() -> R {
        if (state->destroyed || state->window == nullptr) {
            return R(fail("window is closed"));
        }
        return fn();
    });
}

GtkWindow* gtk_win(const std::shared_ptr<WindowState>& state) {
    return GTK_WINDOW(state->window);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<WindowState>*>(data);
    auto state = weak->lock();
    if (!state) {
        return FALSE;
    }
    WindowEvent event(WindowEventKind::CloseRequested);
    dispatch_window_event(state, event);
    if (!event.close_prevented()) {
        destroy_window(state);
    }
    return TRUE; // the shell decides; GTK never destroys on its own
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<WindowState>*>(data);
    auto state = weak->lock();
    if (!state || state->destroyed) {
        return;
    }
    state->destroyed = true;
    state->window = nullptr;
    state->web_view = nullptr;
    if (auto app = state->app.lock()) {
        std::lock_guard lock(app->windows_mutex);
        auto it = app->windows.find(state->config.label);
        if (it != app->windows.end() && it->second == state) {
            app->windows.erase(it);
        }
    }
    WindowEvent event(WindowEventKind::Destroyed);
    dispatch_window_event(state, event);
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* configure, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<WindowState>*>(data);
    auto state = weak->lock();
    if (!state || state->destroyed) {
        return FALSE;
    }
    const int scale = gtk_widget_get_scale_factor(widget);
    PhysicalPosition position{configure->x * scale, configure->y * scale};
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        position = {frame.x * scale, frame.y * scale};
    }
    if (!state->have_position || !(position == state->last_position)) {
        const bool first = !state->have_position;
        state->have_position = true;
        state->last_position = position;
        if (!first) {
            WindowEvent event(WindowEventKind::Moved);
            dispatch_window_event(state, event);
            if (state->web_view != nullptr) {
                webkit_web_view_evaluate_javascript(
                    state->web_view,
                    event_script("quorvel://window-moved",
                                 nlohmann::json{{"x", position.x}, {"y", position.y}})
                        .c_str(),
                    -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        }
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock()) {
        WindowEvent event(WindowEventKind::Focused);
        dispatch_window_event(state, event);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock()) {
        WindowEvent event(WindowEventKind::Unfocused);
        dispatch_window_event(state, event);
    }
    return FALSE;
}

void delete_weak(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<WindowState>*>(data);
}

template <typename Fn>
void connect(GtkWidget* widget, const char* signal, Fn fn, const std::shared_ptr<WindowState>& s) {
    g_signal_connect_data(widget, signal, G_CALLBACK(fn), new std::weak_ptr<WindowState>(s),
                          delete_weak, GConnectFlags(0));
}

void set_icon(GtkWindow* window, const Icon& icon) {
    GdkPixbuf* pixbuf = pixbuf_from_rgba(icon.width, icon.height, icon.rgba);
    if (pixbuf == nullptr) {
        return;
    }
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

// The WM functions the window offers (_MOTIF_WM_HINTS): everything minus what the
// configuration takes away. GDK_FUNC_ALL with other bits means "all but these".
void apply_functions(GtkWidget* widget, const WindowConfig& config) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr) {
        return;
    }
    int removed = 0;
    if (!config.maximizable) {
        removed |= GDK_FUNC_MAXIMIZE;
    }
    if (!config.minimizable) {
        removed |= GDK_FUNC_MINIMIZE;
    }
    if (!config.closable) {
        removed |= GDK_FUNC_CLOSE;
    }
    if (!config.resizable) {
        removed |= GDK_FUNC_RESIZE;
    }
    if (removed != 0) {
        gdk_window_set_functions(gdk, GdkWMFunction(GDK_FUNC_ALL | removed));
    }
}

// A fixed-size window is a resizable GTK window whose minimum and maximum size are its
// size: GTK's own non-resizable mode sizes the window to its content's request, which a
// web view does not give, and then ignores later resizes.
void apply_size_hints(GtkWindow* window, const WindowConfig& config, int width, int height) {
    GdkGeometry geometry{};
    int mask = 0;
    if (!config.resizable) {
        geometry.min_width = geometry.max_width = width;
        geometry.min_height = geometry.max_height = height;
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (config.min_inner_size) {
        geometry.min_width = int(std::lround(config.min_inner_size->width));
        geometry.min_height = int(std::lround(config.min_inner_size->height));
        mask = GDK_HINT_MIN_SIZE;
    }
    if (mask != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(mask));
    }
}

std::string page_url(std::string_view path) {
    if (path.starts_with("quorvel://")) {
        return std::string(path);
    }
    std::string url = "quorvel://localhost";
    if (!path.starts_with("/")) {
        url += "/";
    }
    url += path;
    return url;
}

// The window's look and place from its settings, before it is realized.
void apply_config(GtkWidget* widget, const WindowConfig& config, const Icon& icon) {
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_deletable(window, config.closable);
    gtk_window_set_keep_above(window, config.always_on_top);
    gtk_window_set_focus_on_map(window, config.focus);
    set_icon(window, icon);

    const int width = int(std::lround(config.inner_size.width));
    const int height = int(std::lround(config.inner_size.height));
    gtk_window_set_default_size(window, width, height);
    apply_size_hints(window, config, width, height);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
            gtk_widget_set_visual(widget, visual);
        }
        gtk_widget_set_app_paintable(widget, TRUE);
    }
    if (config.position) {
        gtk_window_move(window, int(std::lround(config.position->x)),
                        int(std::lround(config.position->y)));
    }
}

Result<Window> create_window(const std::shared_ptr<AppShared>& app, const WindowConfig& config) {
    {
        std::lock_guard lock(app->windows_mutex);
        if (app->windows.contains(config.label)) {
            return fail("a window with the label `" + config.label + "` already exists");
        }
    }
    auto state = std::make_shared<WindowState>();
    state->app = app;
    state->config = config;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr) {
        return fail("Failed to create the window `" + config.label + "`");
    }
    state->window = widget;
    apply_config(widget, config, app->context.default_window_icon);

    WebKitWebView* view = create_web_view(app, state);
    state->web_view = view;
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    connect(widget, "delete-event", on_delete, state);
    connect(widget, "destroy", on_destroy, state);
    connect(widget, "configure-event", on_configure, state);
    connect(widget, "focus-in-event", on_focus_in, state);
    connect(widget, "focus-out-event", on_focus_out, state);

    gtk_widget_realize(widget);
    apply_functions(widget, config);
    if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
        state->x11_id = gdk_x11_window_get_xid(gdk);
    }

    {
        std::lock_guard lock(app->windows_mutex);
        app->windows.emplace(config.label, state);
    }
    webkit_web_view_load_uri(view, page_url(config.url).c_str());
    if (config.visible) {
        gtk_widget_show(widget);
    }
    return WindowAccess::make(state);
}

} // namespace

void dispatch_window_event(const std::shared_ptr<WindowState>& window, WindowEvent& event) {
    auto app = window->app.lock();
    if (app && app->window_event_handler) {
        app->window_event_handler(WindowAccess::make(window), event);
    }
}

void destroy_window(const std::shared_ptr<WindowState>& window) {
    if (window->window != nullptr && !window->destroyed) {
        gtk_widget_destroy(window->window); // "destroy" clears the state
    }
}

// ---- Window -----------------------------------------------------------------------------

const std::string& Window::label() const {
    return m_state->config.label;
}

Status Window::show() const {
    return with_window(m_state, [&]() -> Status {
        gtk_widget_show(m_state->window);
        return {};
    });
}

Status Window::hide() const {
    return with_window(m_state, [&]() -> Status {
        gtk_widget_hide(m_state->window);
        return {};
    });
}

Status Window::set_focus() const {
    return with_window(m_state, [&]() -> Status {
        gtk_window_present_with_time(gtk_win(m_state), GDK_CURRENT_TIME);
        if (GdkWindow* gdk = gtk_widget_get_window(m_state->window)) {
            gdk_window_focus(gdk, GDK_CURRENT_TIME);
        }
        return {};
    });
}

Result<bool> Window::is_visible() const {
    return with_window(
        m_state, [&]() -> Result<bool> { return bool(gtk_widget_get_visible(m_state->window)); });
}

Status Window::close() const {
    return with_window(m_state, [&]() -> Status {
        WindowEvent event(WindowEventKind::CloseRequested);
        dispatch_window_event(m_state, event);
        if (!event.close_prevented()) {
            destroy_window(m_state);
        }
        return {};
    });
}

Status Window::destroy() const {
    return with_window(m_state, [&]() -> Status {
        destroy_window(m_state);
        return {};
    });
}

Status Window::set_always_on_top(bool on) const {
    return with_window(m_state, [&]() -> Status {
        gtk_window_set_keep_above(gtk_win(m_state), on);
        return {};
    });
}

Status Window::set_size(LogicalSize size) const {
    return with_window(m_state, [&]() -> Status {
        const int width = int(std::lround(size.width));
        const int height = int(std::lround(size.height));
        if (width <= 0 || height <= 0) {
            return fail("invalid window size");
        }
        apply_size_hints(gtk_win(m_state), m_state->config, width, height);
        gtk_window_resize(gtk_win(m_state), width, height);
        return {};
    });
}

Status Window::set_position(LogicalPosition position) const {
    return with_window(m_state, [&]() -> Status {
        gtk_window_move(gtk_win(m_state), int(std::lround(position.x)),
                        int(std::lround(position.y)));
        return {};
    });
}

Result<PhysicalPosition> Window::outer_position() const {
    return with_window(m_state, [&]() -> Result<PhysicalPosition> {
        const int scale = gtk_widget_get_scale_factor(m_state->window);
        GdkWindow* gdk = gtk_widget_get_window(m_state->window);
        if (gdk != nullptr && gtk_widget_get_mapped(m_state->window)) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk, &frame);
            return PhysicalPosition{frame.x * scale, frame.y * scale};
        }
        int x = 0;
        int y = 0;
        gtk_window_get_position(gtk_win(m_state), &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalPosition> Window::inner_position() const {
    return with_window(m_state, [&]() -> Result<PhysicalPosition> {
        const int scale = gtk_widget_get_scale_factor(m_state->window);
        GdkWindow* gdk = gtk_widget_get_window(m_state->window);
        if (gdk == nullptr) {
            return fail("window is not realised");
        }
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        return PhysicalPosition{x * scale, y * scale};
    });
}

Result<PhysicalSize> Window::inner_size() const {
    return with_window(m_state, [&]() -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(m_state->window);
        int width = 0;
        int height = 0;
        gtk_window_get_size(gtk_win(m_state), &width, &height);
        return PhysicalSize{std::uint32_t(width * scale), std::uint32_t(height * scale)};
    });
}

Result<PhysicalSize> Window::outer_size() const {
    return with_window(m_state, [&]() -> Result<PhysicalSize> {
        const int scale = gtk_widget_get_scale_factor(m_state->window);
        GdkWindow* gdk = gtk_widget_get_window(m_state->window);
        if (gdk == nullptr) {
            return fail("window is not realised");
        }
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return PhysicalSize{std::uint32_t(frame.width * scale),
                            std::uint32_t(frame.height * scale)};
    });
}

Result<double> Window::scale_factor() const {
    return with_window(m_state, [&]() -> Result<double> {
        return double(gtk_widget_get_scale_factor(m_state->window));
    });
}

Result<std::string> Window::title() const {
    return with_window(m_state, [&]() -> Result<std::string> {
        const char* title = gtk_window_get_title(gtk_win(m_state));
        return std::string(title != nullptr ? title : "");
    });
}

Status Window::start_dragging() const {
    return with_window(m_state, [&]() -> Status {
        GdkDisplay* display = gtk_widget_get_display(m_state->window);
        GdkSeat* seat = gdk_display_get_default_seat(display);
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) {
            return fail("no pointer device");
        }
        int x = 0;
        int y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(gtk_win(m_state), 1, x, y, GDK_CURRENT_TIME);
        return {};
    });
}

Result<std::string> Window::url() const {
    return with_window(m_state, [&]() -> Result<std::string> {
        const char* uri = webkit_web_view_get_uri(m_state->web_view);
        return std::string(uri != nullptr ? uri : "");
    });
}

Status Window::eval(std::string script) const {
    auto app = m_state->app.lock();
    if (!app) {
        return fail("window is closed");
    }
    // Fire and forget: never waits, so emit() from any thread cannot stall on the UI.
    std::weak_ptr<WindowState> weak = m_state;
    post_to_main([weak, script = std::move(script)] {
        auto state = weak.lock();
        if (state && !state->destroyed && state->web_view != nullptr) {
            webkit_web_view_evaluate_javascript(state->web_view, script.c_str(), -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
    return {};
}

namespace {

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Window::EvaluateDone> done(static_cast<Window::EvaluateDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        (*done)(fail(take_error_message(error, "the script failed")));
        return;
    }
    nlohmann::json outcome;
    if (!jsc_value_is_undefined(value)) {
        if (char* text = jsc_value_to_json(value, 0); text != nullptr) {
            outcome = nlohmann::json::parse(text, nullptr, false);
            if (outcome.is_discarded()) {
                outcome = nullptr;
            }
            g_free(text);
        }
    }
    g_object_unref(value);
    (*done)(std::move(outcome));
}

} // namespace

void Window::evaluate(std::string body, EvaluateDone done) const {
    std::weak_ptr<WindowState> weak = m_state;
    post_to_main([weak, body = std::move(body), done = std::move(done)]() mutable {
        auto state = weak.lock();
        if (!state || state->destroyed || state->web_view == nullptr) {
            done(fail("window is closed"));
            return;
        }
        webkit_web_view_call_async_javascript_function(state->web_view, body.c_str(), -1, nullptr,
                                                       nullptr, nullptr, nullptr, on_evaluated,
                                                       new EvaluateDone(std::move(done)));
    });
}

std::uint64_t Window::x11_id() const {
    auto app = m_state->app.lock();
    if (!app) {
        return 0;
    }
    return AppAccess::make(app).post_and_wait([&]() -> std::uint64_t {
        if (m_state->destroyed || m_state->window == nullptr) {
            return 0;
        }
        GdkWindow* gdk = gtk_widget_get_window(m_state->window);
        return gdk != nullptr && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_window_get_xid(gdk) : 0;
    });
}

// ---- WindowBuilder ----------------------------------------------------------------------

WindowBuilder::WindowBuilder(const App& app, std::string label, std::string url)
    : m_app(AppAccess::shared(app)) {
    m_config.label = std::move(label);
    m_config.url = std::move(url);
}

WindowBuilder& WindowBuilder::title(std::string value) {
    m_config.title = std::move(value);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_config.inner_size = {width, height};
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_config.min_inner_size = LogicalSize{width, height};
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool value) {
    m_config.visible = value;
    return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool value) {
    m_config.skip_taskbar = value;
    return *this;
}
WindowBuilder& WindowBuilder::resizable(bool value) {
    m_config.resizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::maximizable(bool value) {
    m_config.maximizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::minimizable(bool value) {
    m_config.minimizable = value;
    return *this;
}
WindowBuilder& WindowBuilder::closable(bool value) {
    m_config.closable = value;
    return *this;
}
WindowBuilder& WindowBuilder::decorations(bool value) {
    m_config.decorations = value;
    return *this;
}
WindowBuilder& WindowBuilder::shadow(bool value) {
    m_config.shadow = value;
    return *this;
}
WindowBuilder& WindowBuilder::transparent(bool value) {
    m_config.transparent = value;
    return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool value) {
    m_config.always_on_top = value;
    return *this;
}
WindowBuilder& WindowBuilder::focused(bool value) {
    m_config.focus = value;
    return *this;
}
WindowBuilder& WindowBuilder::accept_first_mouse(bool value) {
    m_config.accept_first_mouse = value;
    return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
    m_config.position = LogicalPosition{x, y};
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto app = m_app;
    WindowConfig config = m_config;
    return AppAccess::make(app).post_and_wait(
        [&]() -> Result<Window> { return create_window(app, config); });
}

} // namespace quorvel::shell
