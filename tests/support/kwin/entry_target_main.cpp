// A native Wayland GTK window with one focused entry, for the KWin tests: it prints a line
// for each change of its text and for each key press it is given, so the test sees what
// arrived and whether a shortcut fired (a Ctrl+A would select, not type).
//   FOCUS                 the window has the keyboard focus
//   TEXT <hex of UTF-8>   the entry's whole text after a change
//   KEY <keyval name> <state bits>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

void print_text(GtkEditable* editable, gpointer) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(editable));
    std::string hex;
    for (const char* c = text; *c != '\0'; ++c) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*c));
        hex += byte;
    }
    std::printf("TEXT %s\n", hex.c_str());
    std::fflush(stdout);
}

gboolean print_key(GtkWidget*, GdkEventKey* event, gpointer) {
    std::printf("KEY %s %x\n", gdk_keyval_name(event->keyval), event->state);
    std::fflush(stdout);
    return FALSE;
}

gboolean print_focus(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("FOCUS\n");
    std::fflush(stdout);
    return FALSE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(print_text), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(print_key), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(print_focus), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_window_set_title(GTK_WINDOW(window), "quorvel-entry-target");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
