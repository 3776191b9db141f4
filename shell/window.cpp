// Top-level windows: creation from WindowConfig and the GTK signals that become window
// events. The operations on a window are in window_operations.cpp, the builder in
// window_builder.cpp, and what runs scripts in its web view in web_view_script.cpp.
#include "shell/internal.h"

#include <gdk/gdkx.h>
#undef Status // Xlib's macro would rename our Status type
#include <nlohmann/json.hpp>

#include <cmath>

namespace quorvel::shell {

namespace {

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
    if (state->layer.on_layer) {
        return FALSE; // its place is its margins, not the configure's
    }
    if (!state->have_position || !(position == state->last_position)) {
        const bool first = !state->have_position;
        state->have_position = true;
        state->last_position = position;
        if (!first) {
            notify_moved(state, position);
        }
    }
    return FALSE;
}

} // namespace

void notify_moved(const std::shared_ptr<WindowState>& state, PhysicalPosition position) {
    WindowEvent event(WindowEventKind::Moved);
    dispatch_window_event(state, event);
    run_page_script(*state, event_script("quorvel://window-moved",
                                         nlohmann::json{{"x", position.x}, {"y", position.y}}));
}

namespace {

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock()) {
        state->has_focus = true;
        WindowEvent event(WindowEventKind::Focused);
        dispatch_window_event(state, event);
    }
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock()) {
        state->has_focus = false;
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

} // namespace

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

namespace {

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

} // namespace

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

    if (place_on_overlay_layer(state)) {
        // A layer surface is as large as its content asks: the web view asks for nothing.
        gtk_widget_set_size_request(GTK_WIDGET(view), int(std::lround(config.inner_size.width)),
                                    int(std::lround(config.inner_size.height)));
    }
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

} // namespace quorvel::shell
