// A native Wayland GTK window with one entry, for the tests on sway: it reports on standard
// output, one JSON object a line, the entry's whole text after every change ({"text": ...}),
// the window's keyboard focus ({"focus": true|false}) and every key press the entry gets
// ({"key": "<keyval name>", "state": <modifier mask>}).
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

void report(const nlohmann::json& line) {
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

void on_focus(GObject* window, GParamSpec*, gpointer) {
    report({{"focus", bool(gtk_window_has_toplevel_focus(GTK_WINDOW(window)))}});
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "quorvel-test-entry");
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(on_key), nullptr);
    g_signal_connect(window, "notify::has-toplevel-focus", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
