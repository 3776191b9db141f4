// Tray internals shared by the menu code and the tray backend (ayatana or status icon).
//
// Threads: main thread only, like the whole tray; no field here is guarded.
#pragma once

#include "shell/internal.h"
#include "shell/tray.h"

namespace quorvel::shell {

struct MenuEntryState {
    std::string id;
    MenuEntryKind kind = MenuEntryKind::Item;
    GtkWidget* item = nullptr; // owned reference (ref-sunk)
    bool suppress = false;     // set while the program changes the check mark itself
    ~MenuEntryState() {
        if (item != nullptr) {
            g_signal_handlers_disconnect_by_data(item, this);
            g_object_unref(item);
        }
    }
};

struct TrayState {
    std::string id;
    std::weak_ptr<AppShared> app;
    MenuEventHandler on_menu_event;
    std::optional<Menu> menu;
    GObject* backend = nullptr; // AppIndicator or GtkStatusIcon, owned
    std::string icon_file;      // the icon's PNG, when the backend needs one; removed with the tray
    ~TrayState();
};

// Key under which a top-level GtkMenu points at its TrayState.
inline constexpr const char* TRAY_KEY = "quorvel-tray";

// Backend: publishes the icon with the menu; fills state.backend.
[[nodiscard]] Status publish_tray(TrayState& state, const RgbaImage& icon, bool menu_on_left_click,
                                  const std::optional<std::string>& tooltip);
void release_tray_backend(TrayState& state);

} // namespace quorvel::shell
