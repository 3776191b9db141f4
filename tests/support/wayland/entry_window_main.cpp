// A native Wayland GTK window with one entry, for the tests on sway and KWin: it reports on
// standard output, one JSON object a line, the entry's whole text after every change ({"text":
// ...}), the window's keyboard focus ({"focus": true|false}) and every key press the entry gets
// ({"key": "<keyval name>", "state": <modifier mask>}).
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

void report(const nlohmann::json& line) {
    // What GTK answered so far (the text input it enabled on focus) reaches the compositor
    // before the test reads the line.
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
        wl_display_flush(gdk_wayland_display_get_wl_display(display));
    }
    std::fputs((line.dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void on_changed(GtkEditable* editable, gpointer) {
    report({{"text", gtk_entry_get_text(GTK_ENTRY(editable))}});
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const char* name = gdk_keyval_name(event->keyval);
    report({{"key", name != nullptr ? name : ""}, {"state", event->state & 0xFF}});
    return FALSE;
}

// After the entry's own handler, which enables the text input of its input-method context.
gboolean on_focus(GtkWidget* entry, GdkEvent* event, gpointer) {
    report({{"focus", event->focus_change.in != 0}});
    (void)entry;
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "quorvel-test-entry");
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect_after(entry, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect_after(entry, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
