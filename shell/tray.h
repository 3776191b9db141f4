// Tray icon and its menu, on libayatana-appindicator3 (StatusNotifierItem + dbusmenu);
// when the library is missing at build time the backend is a GtkStatusIcon.
//
// Menu entries are shared handles to GTK menu items; a handle keeps its item alive.
// The program's ids are strings; a submenu created without an id gets one from the shell.
// Clicks on entries reach the tray's menu handler on the main thread with the entry's id.
//
// Threads: create and change menus and icons on the main thread only (the setup hook and
// the menu handler run there). Nothing checks it: GTK is not thread-safe.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::shell {

class App;
struct MenuEntryState;
struct TrayState;

// Pixels in red, green, blue, alpha order, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes PNG bytes (gdk-pixbuf) to RGBA.
[[nodiscard]] Result<RgbaImage> decode_png(std::span<const std::uint8_t> png);

enum class MenuEntryKind { Item, CheckItem, Submenu };

class MenuEntry {
public:
    [[nodiscard]] const std::string& id() const;
    [[nodiscard]] MenuEntryKind kind() const;
    [[nodiscard]] Status set_text(std::string_view text) const;
    [[nodiscard]] Result<std::string> text() const;
    // Check items only.
    [[nodiscard]] Status set_checked(bool checked) const;
    [[nodiscard]] Result<bool> is_checked() const;
    // Acts as a click on the entry, as the tray host does when the user picks it.
    void activate() const;

    // A plain item.
    [[nodiscard]] static Result<MenuEntry> item(std::string id, std::string_view text,
                                                bool enabled);
    [[nodiscard]] static Result<MenuEntry> check_item(std::string id, std::string_view text,
                                                      bool enabled, bool checked);
    // A submenu holding `entries` in order; its id is made by the shell.
    [[nodiscard]] static Result<MenuEntry> submenu(std::string_view text, bool enabled,
                                                   const std::vector<MenuEntry>& entries);

    std::shared_ptr<MenuEntryState> state() const { return m_state; }

private:
    explicit MenuEntry(std::shared_ptr<MenuEntryState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<MenuEntryState> m_state;
};

class Menu {
public:
    [[nodiscard]] static Result<Menu> create(const std::vector<MenuEntry>& entries);
    [[nodiscard]] void* gtk_menu() const { return m_menu.get(); } // GtkMenu*

private:
    Menu(std::shared_ptr<void> menu, std::vector<MenuEntry> entries)
        : m_menu(std::move(menu))
        , m_entries(std::move(entries)) {}
    std::shared_ptr<void> m_menu;
    std::vector<MenuEntry> m_entries;
};

using MenuEventHandler = std::function<void(const App& app, const std::string& id)>;

struct TrayIconConfig {
    std::string id;
    RgbaImage icon;
    std::optional<Menu> menu;
    bool menu_on_left_click = true;
    std::optional<std::string> tooltip;
    MenuEventHandler on_menu_event;
};

class TrayIcon {
public:
    // Publishes the icon; it stays until the process ends (the App keeps it).
    [[nodiscard]] static Result<TrayIcon> create(const App& app, TrayIconConfig config);
    [[nodiscard]] const std::string& id() const;

private:
    explicit TrayIcon(std::shared_ptr<TrayState> state)
        : m_state(std::move(state)) {}
    std::shared_ptr<TrayState> m_state;
};

} // namespace quorvel::shell
