// Menus and menu entries for the tray; the click routing from a GTK item to the handler
// of the tray that shows its menu.
#include "shell/tray_internal.h"

#include <atomic>
#include <cstdio>
#include <fmt/format.h>
#include <glib/gstdio.h>

namespace quorvel::shell {

namespace {

// Walks up from the item to the top-level menu that a tray attached itself to.
TrayState* tray_of(GtkWidget* item) {
    GtkWidget* widget = item;
    while (widget != nullptr) {
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent == nullptr) {
            return nullptr;
        }
        if (GTK_IS_MENU(parent)) {
            if (auto* tray =
                    static_cast<TrayState*>(g_object_get_data(G_OBJECT(parent), TRAY_KEY))) {
                return tray;
            }
            widget = gtk_menu_get_attach_widget(GTK_MENU(parent));
        } else {
            widget = parent;
        }
    }
    return nullptr;
}

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* entry = static_cast<MenuEntryState*>(data);
    if (entry->suppress || entry->kind == MenuEntryKind::Submenu) {
        return;
    }
    TrayState* tray = tray_of(GTK_WIDGET(item));
    if (tray == nullptr || !tray->on_menu_event) {
        return;
    }
    if (auto app = tray->app.lock()) {
        const std::string id = entry->id; // the handler may drop the last handle
        tray->on_menu_event(AppAccess::make(app), id);
    }
}

std::shared_ptr<MenuEntryState> make_entry(std::string id, MenuEntryKind kind, GtkWidget* item,
                                           bool enabled) {
    auto state = std::make_shared<MenuEntryState>();
    state->id = std::move(id);
    state->kind = kind;
    state->item = GTK_WIDGET(g_object_ref_sink(item));
    gtk_widget_set_sensitive(item, enabled);
    gtk_widget_show(item);
    // The entry outlives its GTK signal: the item is unreffed only by the entry itself.
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), state.get());
    return state;
}

} // namespace

TrayState::~TrayState() {
    release_tray_backend(*this);
    if (!icon_file.empty()) {
        g_remove(icon_file.c_str());
    }
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) {
        return fail("No PNG loader available");
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        std::string why = take_error_message(error);
        g_object_unref(loader);
        return fail("Failed to decode the PNG image", why);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    RgbaImage image;
    image.width = std::uint32_t(gdk_pixbuf_get_width(rgba));
    image.height = std::uint32_t(gdk_pixbuf_get_height(rgba));
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
    image.rgba.reserve(std::size_t(image.width) * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
    }
    g_object_unref(rgba);
    g_object_unref(loader);
    return image;
}

const std::string& MenuEntry::id() const {
    return m_state->id;
}

MenuEntryKind MenuEntry::kind() const {
    return m_state->kind;
}

Status MenuEntry::set_text(std::string_view text) const {
    gtk_menu_item_set_label(GTK_MENU_ITEM(m_state->item), std::string(text).c_str());
    return {};
}

Result<std::string> MenuEntry::text() const {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(m_state->item));
    return std::string(label != nullptr ? label : "");
}

Status MenuEntry::set_checked(bool checked) const {
    if (m_state->kind != MenuEntryKind::CheckItem) {
        return fail("not a check item: " + m_state->id);
    }
    // GTK activates a check item when its state changes; that is not a click.
    m_state->suppress = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(m_state->item), checked);
    m_state->suppress = false;
    return {};
}

Result<bool> MenuEntry::is_checked() const {
    if (m_state->kind != MenuEntryKind::CheckItem) {
        return fail("not a check item: " + m_state->id);
    }
    return bool(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(m_state->item)));
}

void MenuEntry::activate() const {
    gtk_menu_item_activate(GTK_MENU_ITEM(m_state->item));
}

Result<MenuEntry> MenuEntry::item(std::string id, std::string_view text, bool enabled) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
    if (item == nullptr) {
        return fail("Failed to create the menu item " + id);
    }
    return MenuEntry(make_entry(std::move(id), MenuEntryKind::Item, item, enabled));
}

Result<MenuEntry> MenuEntry::check_item(std::string id, std::string_view text, bool enabled,
                                        bool checked) {
    GtkWidget* item = gtk_check_menu_item_new_with_label(std::string(text).c_str());
    if (item == nullptr) {
        return fail("Failed to create the check item " + id);
    }
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), checked);
    return MenuEntry(make_entry(std::move(id), MenuEntryKind::CheckItem, item, enabled));
}

Result<MenuEntry> MenuEntry::submenu(std::string_view text, bool enabled,
                                     const std::vector<MenuEntry>& entries) {
    static std::atomic<unsigned> next{0};
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
    GtkWidget* menu = gtk_menu_new();
    if (item == nullptr || menu == nullptr) {
        return fail("Failed to create a submenu");
    }
    for (const MenuEntry& entry : entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry.m_state->item);
    }
    gtk_widget_show(menu);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    return MenuEntry(
        make_entry(fmt::format("submenu-{}", next++), MenuEntryKind::Submenu, item, enabled));
}

Result<Menu> Menu::create(const std::vector<MenuEntry>& entries) {
    GtkWidget* menu = gtk_menu_new();
    if (menu == nullptr) {
        return fail("Failed to create the menu");
    }
    g_object_ref_sink(menu);
    for (const MenuEntry& entry : entries) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry.state()->item);
    }
    gtk_widget_show(menu);
    std::shared_ptr<void> handle(menu, [](void* m) {
        gtk_widget_destroy(GTK_WIDGET(m));
        g_object_unref(m);
    });
    return Menu(std::move(handle), entries);
}

Result<TrayIcon> TrayIcon::create(const App& app, TrayIconConfig config) {
    auto shared = AppAccess::shared(app);
    auto state = std::make_shared<TrayState>();
    state->id = config.id;
    state->app = shared;
    state->on_menu_event = std::move(config.on_menu_event);
    state->menu = std::move(config.menu);
    if (state->menu) {
        g_object_set_data(G_OBJECT(state->menu->gtk_menu()), TRAY_KEY, state.get());
    }
    if (Status published =
            publish_tray(*state, config.icon, config.menu_on_left_click, config.tooltip);
        !published) {
        return std::unexpected(published.error());
    }
    shared->trays.push_back(state);
    return TrayIcon(state);
}

const std::string& TrayIcon::id() const {
    return m_state->id;
}

} // namespace quorvel::shell
