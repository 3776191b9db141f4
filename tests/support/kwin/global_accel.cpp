#include "tests/support/kwin/global_accel.h"

#include <cstdint>

#include <gio/gio.h>

namespace quorvel::test {
namespace {

GDBusConnection* open_bus(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

GVariant* call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
               GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.kde.kglobalaccel", path, interface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

} // namespace

std::vector<std::string> component_actions(const std::string& address,
                                           const std::string& component) {
    std::vector<std::string> names;
    GDBusConnection* bus = open_bus(address);
    if (bus == nullptr) {
        return names;
    }
    GVariant* path_reply = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "getComponent",
                                g_variant_new("(s)", component.c_str()));
    if (path_reply != nullptr) {
        const gchar* path = nullptr;
        g_variant_get(path_reply, "(&o)", &path);
        GVariant* reply =
            call(bus, path, "org.kde.kglobalaccel.Component", "shortcutNames", nullptr);
        if (reply != nullptr) {
            GVariantIter* iter = nullptr;
            g_variant_get(reply, "(as)", &iter);
            const gchar* name = nullptr;
            while (g_variant_iter_next(iter, "&s", &name)) {
                names.emplace_back(name);
            }
            g_variant_iter_free(iter);
            g_variant_unref(reply);
        }
        g_variant_unref(path_reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return names;
}

void leave_bindings_behind(const std::string& address, const std::string& component,
                           const std::vector<std::string>& actions) {
    GDBusConnection* bus = open_bus(address);
    if (bus == nullptr) {
        return;
    }
    for (const auto& action : actions) {
        const gchar* id[] = {component.c_str(), action.c_str(), "Quorvel", action.c_str(), nullptr};
        if (GVariant* r = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                               g_variant_new("(^as)", id))) {
            g_variant_unref(r);
        }
        const std::int32_t ctrl = 0x01000021;
        GVariant* keys =
            g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &ctrl, 1, sizeof(std::int32_t));
        if (GVariant* r = call(bus, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                               g_variant_new("(^as@aiu)", id, keys, 6u))) {
            g_variant_unref(r);
        }
    }
    // No unregister: the connection just goes, as with a crash.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

} // namespace quorvel::test
