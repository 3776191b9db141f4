// The desktop's side of the program's tray: its dbusmenu read and clicked over the
// session bus, as a tray host does.
#pragma once

#include "tests/e2e/startup/bus_client.h"
#include "tests/support/desktop/desktop.h"

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// A dbusmenu entry as the tray host sees it.
struct Entry {
    int id = 0;
    std::string label;
    int toggle_state = -1; // -1 when the entry has no check mark
    std::vector<Entry> children;
};

inline Entry read_entry(GVariant* layout) {
    Entry entry;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    gint32 id = 0;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    entry.id = id;
    const gchar* label = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &label)) {
        entry.label = label;
    }
    gint32 state = 0;
    if (g_variant_lookup(properties, "toggle-state", "i", &state)) {
        entry.toggle_state = state;
    }
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        entry.children.push_back(read_entry(child));
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return entry;
}

class TrayHost {
public:
    explicit TrayHost(const std::string& address)
        : m_bus(address) {}

    // Finds the bus name of the program's process.
    bool attach(pid_t pid) {
        for (const std::string& name : m_bus.unique_names()) {
            GVariant* owner =
                m_bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()));
            if (owner != nullptr) {
                guint32 owner_pid = 0;
                g_variant_get(owner, "(u)", &owner_pid);
                g_variant_unref(owner);
                if (pid_t(owner_pid) == pid) {
                    m_name = name;
                }
            }
        }
        return !m_name.empty();
    }

    std::optional<Entry> layout() {
        GVariant* reply =
            m_bus.call(m_name.c_str(), MENU_PATH, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (reply == nullptr) {
            return std::nullopt;
        }
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
        Entry entry = read_entry(root);
        g_variant_unref(root);
        g_variant_unref(reply);
        return entry;
    }

    // The id of the entry labelled `label` once the menu has it, else -1.
    int wait_for_entry(const std::string& label, std::chrono::milliseconds timeout);

    void click(int id) {
        m_bus.send(m_name.c_str(), MENU_PATH, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    }

private:
    static constexpr const char* MENU_PATH = "/org/ayatana/NotificationItem/main/Menu";

    BusClient m_bus;
    std::string m_name;
};

// The entry labelled `label`, searched depth first.
inline const Entry* find_entry(const Entry& root, const std::string& label) {
    if (root.label == label) {
        return &root;
    }
    for (const Entry& child : root.children) {
        if (const Entry* found = find_entry(child, label)) {
            return found;
        }
    }
    return nullptr;
}

inline int TrayHost::wait_for_entry(const std::string& label, std::chrono::milliseconds timeout) {
    int id = -1;
    wait_until(
        [&] {
            auto menu = layout();
            const Entry* entry = menu ? find_entry(*menu, label) : nullptr;
            id = entry ? entry->id : -1;
            return entry != nullptr;
        },
        timeout);
    return id;
}

} // namespace quorvel::test
