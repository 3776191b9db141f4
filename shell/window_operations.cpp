// The operations on a window: each runs on the main thread against a live window.
#include "shell/internal.h"

#include <gdk/gdkx.h>
#undef Status // Xlib's macro would rename our Status type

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

} // namespace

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
        if (m_state->layer.on_layer) {
            gtk_widget_set_size_request(GTK_WIDGET(m_state->web_view), width, height);
        }
        apply_size_hints(gtk_win(m_state), m_state->config, width, height);
        gtk_window_resize(gtk_win(m_state), width, height);
        return {};
    });
}

Status Window::set_position(LogicalPosition position) const {
    return with_window(m_state, [&]() -> Status {
        if (m_state->layer.on_layer) {
            set_layer_position(*m_state, position);
            return {};
        }
        gtk_window_move(gtk_win(m_state), int(std::lround(position.x)),
                        int(std::lround(position.y)));
        return {};
    });
}

Result<PhysicalPosition> Window::outer_position() const {
    return with_window(m_state, [&]() -> Result<PhysicalPosition> {
        if (m_state->layer.on_layer) {
            return layer_outer_position(*m_state);
        }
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
        if (m_state->layer.on_layer) {
            return begin_layer_drag(*m_state);
        }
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

} // namespace quorvel::shell
