// A test's own connection to a D-Bus bus given by its address: blocking calls that answer
// null on any error, and the unique names of the connections on the bus.
#pragma once

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <string>
#include <vector>

namespace quorvel::test {

class BusClient {
public:
    explicit BusClient(const std::string& address) {
        GError* error = nullptr;
        m_bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(m_bus, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~BusClient() {
        if (m_bus != nullptr) {
            g_object_unref(m_bus);
        }
    }
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The reply (to unref), or null when the call failed or took over 5 s.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(m_bus, dest, path, iface, method, args, nullptr,
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }

    // A call whose reply does not matter.
    void send(const char* dest, const char* path, const char* iface, const char* method,
              GVariant* args) {
        if (GVariant* reply = call(dest, path, iface, method, args)) {
            g_variant_unref(reply);
        }
    }

    // Every connection on the bus but the bus's own.
    std::vector<std::string> unique_names() {
        std::vector<std::string> found;
        GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr);
        if (names == nullptr) {
            return found;
        }
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (name[0] == ':') {
                found.emplace_back(name);
            }
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
        return found;
    }

private:
    GDBusConnection* m_bus = nullptr;
};

} // namespace quorvel::test
