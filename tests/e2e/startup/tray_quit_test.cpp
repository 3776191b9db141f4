// Quit from the tray menu, clicked over dbusmenu as a desktop's tray host does.
#include "tests/e2e/startup/startup_desktop.h"
#include "tests/support/x11/input_devices.h"

#include <gio/gio.h>

namespace quorvel::test {
namespace {

struct Bus {
    GDBusConnection* connection = nullptr;
    explicit Bus(const std::string& address) {
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~Bus() {
        if (connection != nullptr) {
            g_object_unref(connection);
        }
    }
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(connection, dest, path, iface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }
};

// The unique bus name owned by `pid`.
std::string name_of_pid(Bus& bus, pid_t pid) {
    GVariant* names = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr);
    if (names == nullptr) {
        return {};
    }
    std::string found;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
        if (name[0] != ':') {
            continue;
        }
        GVariant* owner =
            bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", name));
        if (owner != nullptr) {
            guint32 owner_pid = 0;
            g_variant_get(owner, "(u)", &owner_pid);
            g_variant_unref(owner);
            if (pid_t(owner_pid) == pid) {
                found = name;
            }
        }
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return found;
}

// Finds the menu item labelled `label` in a dbusmenu layout; -1 when absent.
int find_item(GVariant* layout, const std::string& label) {
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    int result = -1;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) {
        result = id;
    }
    for (gsize i = 0; result < 0 && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        result = find_item(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return result;
}

TEST(Startup, QuitInTheTrayMenuExitsWithCodeZero) {
    Desktop desktop;
    fs::create_directories(desktop.data_dir());
    std::ofstream(desktop.data_dir() / "settings.json") << R"({"ui_language": "en"})";
    ChildProcess app = desktop.start("app");
    ASSERT_TRUE(desktop.wait_for_log(STARTED)) << app.stderr_text();
    EXPECT_EQ(master_devices(desktop.display(), "quorvel keyboard").size(), 1u);

    Bus bus(desktop.bus());
    std::string name;
    ASSERT_TRUE(wait_until([&] { return !(name = name_of_pid(bus, app.pid())).empty(); }, 10s));
    const std::string path = "/org/ayatana/NotificationItem/main/Menu";
    int quit = -1;
    ASSERT_TRUE(wait_until(
        [&] {
            GVariant* reply =
                bus.call(name.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
            if (reply == nullptr) {
                return false;
            }
            guint32 revision = 0;
            GVariant* layout = nullptr;
            g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
            quit = find_item(layout, "Quit");
            g_variant_unref(layout);
            g_variant_unref(reply);
            return quit >= 0;
        },
        10s));
    GVariant* done = bus.call(name.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                              g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
    if (done != nullptr) {
        g_variant_unref(done);
    }
    EXPECT_TRUE(exited_with(app.wait(15s), 0)) << app.stderr_text();
    // The typing keyboard of its own leaves the X server with the program.
    EXPECT_TRUE(master_devices(desktop.display(), "quorvel keyboard").empty());
}

} // namespace
} // namespace quorvel::test
