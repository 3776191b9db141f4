#include "tests/support/x11/target_window.h"

#include <future>
#include <memory>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace quorvel::test {

bool init_gtk(const std::string& display) {
    // No input method: keys go straight to the widgets.
    g_setenv("GTK_IM_MODULE", "gtk-im-context-simple", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("DISPLAY", display.c_str(), TRUE);
    gdk_set_allowed_backends("x11");
    return gtk_init_check(nullptr, nullptr);
}

TargetWindow::TargetWindow(Kind kind)
    : m_kind(kind) {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(m_window), 400, 200);
    m_input = kind == Kind::TextView ? gtk_text_view_new() : gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(m_window), m_input);
    g_signal_connect(m_window, "key-press-event", G_CALLBACK(&TargetWindow::on_key_press), this);
    g_signal_connect(m_input, "focus-in-event", G_CALLBACK(&TargetWindow::on_focus_in), this);
}

TargetWindow::~TargetWindow() {
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_input, this);
    gtk_widget_destroy(m_window);
    run_until([] { return false; }, std::chrono::milliseconds(20));
}

bool TargetWindow::show_and_focus(std::chrono::milliseconds timeout) {
    gtk_widget_show_all(m_window);
    gtk_widget_grab_focus(m_input);
    bool mapped = run_until([&] { return gtk_widget_get_mapped(m_window) != 0; }, timeout);
    if (!mapped) {
        return false;
    }
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk_window));
    XSetInputFocus(display, GDK_WINDOW_XID(gdk_window), RevertToParent, CurrentTime);
    XSync(display, False);
    return run_until([&] { return m_focused; }, timeout);
}

std::uint64_t TargetWindow::x11_id() const {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window);
    return gdk_window != nullptr ? GDK_WINDOW_XID(gdk_window) : 0;
}

std::string TargetWindow::text() const {
    if (m_kind == Kind::Entry) {
        return gtk_entry_get_text(GTK_ENTRY(m_input));
    }
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(m_input));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* chars = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = chars;
    g_free(chars);
    return out;
}

std::string TargetWindow::clipboard_text() {
    gchar* chars = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = chars != nullptr ? chars : "";
    g_free(chars);
    return out;
}

void TargetWindow::set_clipboard(const std::string& text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
}

bool TargetWindow::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        // A short timer wakes the iteration so the deadline is checked even when idle.
        bool fired = false;
        const guint timer = g_timeout_add(
            5,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
        g_main_context_iteration(nullptr, TRUE);
        if (!fired) {
            g_source_remove(timer);
        }
    }
    return true;
}

void TargetWindow::on_main_thread(std::function<void()> fn) {
    struct Call {
        std::function<void()> fn;
        std::promise<void> done;
    };
    auto* call = new Call{std::move(fn), {}};
    std::future<void> done = call->done.get_future();
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Call> c(static_cast<Call*>(data));
            c->fn();
            c->done.set_value();
            return G_SOURCE_REMOVE;
        },
        call);
    done.wait();
}

int TargetWindow::on_key_press(GtkWidget*, void* event, void* self) {
    auto* key = static_cast<GdkEventKey*>(event);
    const gchar* name = gdk_keyval_name(key->keyval);
    static_cast<TargetWindow*>(self)->m_keys.emplace_back(name != nullptr ? name : "?");
    return FALSE;
}

int TargetWindow::on_focus_in(GtkWidget*, void*, void* self) {
    static_cast<TargetWindow*>(self)->m_focused = true;
    return FALSE;
}

} // namespace quorvel::test
