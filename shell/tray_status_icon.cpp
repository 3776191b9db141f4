// Tray backend for systems without libayatana-appindicator: an XEmbed GtkStatusIcon whose
// left and right clicks pop the menu up.
#include "shell/tray_internal.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace quorvel::shell {

namespace {

void pop_menu(GtkStatusIcon*, gpointer data) {
    auto* state = static_cast<TrayState*>(data);
    if (state->menu) {
        gtk_menu_popup_at_pointer(GTK_MENU(state->menu->gtk_menu()), nullptr);
    }
}

void pop_menu_button(GtkStatusIcon* icon, guint, guint, gpointer data) {
    pop_menu(icon, data);
}

} // namespace

Status publish_tray(TrayState& state, const RgbaImage& icon, bool menu_on_left_click,
                    const std::optional<std::string>& tooltip) {
    GtkStatusIcon* status = nullptr;
    if (GdkPixbuf* pixbuf = pixbuf_from_rgba(icon.width, icon.height, icon.rgba)) {
        status = gtk_status_icon_new_from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
    } else {
        status = gtk_status_icon_new();
    }
    if (status == nullptr) {
        return fail("Failed to create the tray icon");
    }
    state.backend = G_OBJECT(status);
    if (tooltip) {
        gtk_status_icon_set_tooltip_text(status, tooltip->c_str());
    }
    g_signal_connect(status, "popup-menu", G_CALLBACK(pop_menu_button), &state);
    if (menu_on_left_click) {
        g_signal_connect(status, "activate", G_CALLBACK(pop_menu), &state);
    }
    gtk_status_icon_set_visible(status, TRUE);
    return {};
}

void release_tray_backend(TrayState& state) {
    if (state.backend != nullptr) {
        g_signal_handlers_disconnect_by_data(state.backend, &state);
        g_object_unref(state.backend);
        state.backend = nullptr;
    }
}

} // namespace quorvel::shell

G_GNUC_END_IGNORE_DEPRECATIONS
