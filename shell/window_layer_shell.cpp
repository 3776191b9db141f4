// Windows on the desktop's overlay layer (wlr layer-shell, through gtk-layer-shell), for a
// Wayland session: there a client can neither place its own toplevel nor keep it above
// the others, and a toplevel that is shown takes the focus. A layer surface is anchored at
// the top-left corner of its output and placed by its margins, never takes the keyboard
// focus, and stays above every window. The compositor moves no layer surface, so dragging
// moves it by its margins while the pointer is held (the pointer's place is known only
// inside our own surface, relative to it).
#include "shell/internal.h"

#include <gdk/gdkwayland.h>
#include <gtk-layer-shell.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace quorvel::shell {

namespace {

const GtkLayerShellEdge HORIZONTAL = GTK_LAYER_SHELL_EDGE_LEFT;
const GtkLayerShellEdge VERTICAL = GTK_LAYER_SHELL_EDGE_TOP;

GdkMonitor* monitor_at(GtkWidget* widget, double x, double y) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(display, int(std::lround(x)), int(std::lround(y)));
    return monitor != nullptr ? monitor : gdk_display_get_monitor(display, 0);
}

void apply_margins(WindowState& state) {
    GtkWindow* window = GTK_WINDOW(state.window);
    gtk_layer_set_margin(window, HORIZONTAL, int(std::lround(state.layer.margin.x)));
    gtk_layer_set_margin(window, VERTICAL, int(std::lround(state.layer.margin.y)));
}

PhysicalPosition physical(const WindowState& state) {
    const int scale = gtk_widget_get_scale_factor(state.window);
    return PhysicalPosition{
        std::int32_t(std::lround((state.layer.output.x + state.layer.margin.x) * scale)),
        std::int32_t(std::lround((state.layer.output.y + state.layer.margin.y) * scale))};
}

gboolean on_drag_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
    if (!state || !state->layer.dragging || state->destroyed) {
        return FALSE;
    }
    if ((event->state & GDK_BUTTON1_MASK) == 0) {
        state->layer.dragging = false; // the release went elsewhere
        return FALSE;
    }
    // The surface moved under the pointer by the last step: the pointer's offset from where
    // it took hold is how much further to move.
    state->layer.margin.x += event->x - state->layer.hold.x;
    state->layer.margin.y += event->y - state->layer.hold.y;
    apply_margins(*state);
    notify_moved(state, physical(*state));
    return TRUE;
}

gboolean on_drag_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
    if (state && event->button == 1) {
        state->layer.dragging = false;
    }
    return FALSE;
}

void delete_weak(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<WindowState>*>(data);
}

} // namespace

bool place_on_overlay_layer(const std::shared_ptr<WindowState>& state) {
    GtkWidget* widget = state->window;
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!state->config.overlay_layer || !GDK_IS_WAYLAND_DISPLAY(display) ||
        !gtk_layer_is_supported()) {
        return false;
    }
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_layer_init_for_window(window);
    gtk_layer_set_namespace(window, state->config.label.c_str());
    gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_NONE);
    gtk_layer_set_exclusive_zone(window, -1); // the panels stay where they are
    gtk_layer_set_anchor(window, HORIZONTAL, TRUE);
    gtk_layer_set_anchor(window, VERTICAL, TRUE);
    state->layer.on_layer = true;
    const LogicalPosition at = state->config.position.value_or(LogicalPosition{});
    set_layer_position(*state, at);
    for (const auto& [signal, handler] :
         {std::pair{"motion-notify-event", G_CALLBACK(on_drag_motion)},
          std::pair{"button-release-event", G_CALLBACK(on_drag_release)}}) {
        g_signal_connect_data(GTK_WIDGET(state->web_view), signal, handler,
                              new std::weak_ptr<WindowState>(state), delete_weak, GConnectFlags(0));
    }
    return true;
}

void set_layer_position(WindowState& state, LogicalPosition position) {
    GdkMonitor* monitor = monitor_at(state.window, position.x, position.y);
    GdkRectangle area{};
    if (monitor != nullptr) {
        gdk_monitor_get_geometry(monitor, &area);
        gtk_layer_set_monitor(GTK_WINDOW(state.window), monitor);
    }
    state.layer.output = LogicalPosition{double(area.x), double(area.y)};
    state.layer.margin = LogicalPosition{position.x - area.x, position.y - area.y};
    apply_margins(state);
}

PhysicalPosition layer_outer_position(const WindowState& state) {
    return physical(state);
}

Status begin_layer_drag(WindowState& state) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(state.web_view));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(state.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk == nullptr || pointer == nullptr) {
        return fail("no pointer over the window");
    }
    double x = 0;
    double y = 0;
    gdk_window_get_device_position_double(gdk, pointer, &x, &y, nullptr);
    state.layer.hold = LogicalPosition{x, y};
    state.layer.dragging = true;
    return {};
}

} // namespace quorvel::shell
