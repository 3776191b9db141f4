// Tray backend on libayatana-appindicator3: a StatusNotifierItem with a dbusmenu. The
// icon is given as a PNG file in the user's runtime folder.
#include "shell/tray_internal.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <system_error>

namespace quorvel::shell {

namespace {

// The icon's file: one per user (runtime folder), program and tray, rewritten at every
// start, so a run that cannot remove it (a crash; an update restart execs over the
// process) leaves that one file for the next run, never a file per run. Written whole
// and renamed into place, so a host never reads half an image.
[[nodiscard]] Result<std::string> write_icon_file(const TrayState& state, const RgbaImage& icon) {
    auto app = state.app.lock();
    if (!app) {
        return fail("Failed to create the tray icon", "the application has ended");
    }
    std::error_code ignored;
    std::filesystem::create_directories(app->runtime_dir, ignored);
    const std::string file =
        (app->runtime_dir / (app->context.config.identifier + "-tray-" + state.id + ".png"))
            .string();
    GdkPixbuf* pixbuf = pixbuf_from_rgba(icon.width, icon.height, icon.rgba);
    if (pixbuf == nullptr) {
        return fail("Failed to create the tray icon", "the image has no pixels");
    }
    gchar* png = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &length, "png", &error, nullptr);
    g_object_unref(pixbuf);
    const gboolean written =
        encoded && g_file_set_contents(file.c_str(), png, gssize(length), &error);
    g_free(png);
    if (!written) {
        return fail("Failed to create the tray icon", take_error_message(error));
    }
    return file;
}

} // namespace

Status publish_tray(TrayState& state, const RgbaImage& icon, bool,
                    const std::optional<std::string>& tooltip) {
    auto icon_file = write_icon_file(state, icon);
    if (!icon_file) {
        return std::unexpected(icon_file.error());
    }
    state.icon_file = *icon_file;
    // The icon is named by its absolute file, which hosts accept as IconName. (Giving the
    // folder as an icon-theme path instead makes ayatana's status-icon fallback read past
    // the end of GTK's search-path array.)
    AppIndicator* indicator = app_indicator_new(state.id.c_str(), icon_file->c_str(),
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
