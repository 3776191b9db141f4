// Tray backend on libayatana-appindicator3: a StatusNotifierItem with a dbusmenu. The
// icon is given as a PNG written to a private temp folder.
#include "shell/tray_internal.h"

#include <libayatana-appindicator/app-indicator.h>

namespace quorvel::shell {

Status publish_tray(TrayState& state, const RgbaImage& icon, bool,
                    const std::optional<std::string>& tooltip) {
    GError* error = nullptr;
    gchar* dir = g_dir_make_tmp("quorvel-tray-XXXXXX", &error);
    if (dir == nullptr) {
        return fail("Failed to create the tray icon", take_error_message(error));
    }
    state.icon_dir = dir;
    g_free(dir);
    const std::string icon_name = "quorvel-tray-" + state.id;
    if (GdkPixbuf* pixbuf = pixbuf_from_rgba(icon.width, icon.height, icon.rgba)) {
        const std::string file = state.icon_dir + "/" + icon_name + ".png";
        const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            return fail("Failed to create the tray icon", take_error_message(error));
        }
    }
    // The icon is named by its absolute file, which hosts accept as IconName. (Giving the
    // folder as an icon-theme path instead makes ayatana's status-icon fallback read past
    // the end of GTK's search-path array.)
    const std::string icon_file = state.icon_dir + "/" + icon_name + ".png";
    AppIndicator* indicator = app_indicator_new(state.id.c_str(), icon_file.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator == nullptr) {
        return fail("Failed to create the tray icon");
    }
    state.backend = G_OBJECT(indicator);
    if (state.menu) {
        app_indicator_set_menu(indicator, GTK_MENU(state.menu->gtk_menu()));
    }
    if (tooltip) {
        app_indicator_set_title(indicator, tooltip->c_str());
    }
    // A left click opens the menu as a right click does: that is what a StatusNotifierItem
    // whose ItemIsMenu is set (ayatana's default) asks of the host.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
}

void release_tray_backend(TrayState& state) {
    if (state.backend != nullptr) {
        app_indicator_set_status(APP_INDICATOR(state.backend), APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(state.backend);
        state.backend = nullptr;
    }
}

} // namespace quorvel::shell
