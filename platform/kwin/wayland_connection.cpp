#include "platform/kwin/wayland_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <wayland-client.h>

namespace quorvel::platform::kwin {
namespace {

const wl_registry_listener REGISTRY_LISTENER = {
    .global =
        [](void* self, wl_registry* registry, std::uint32_t name, const char* interface,
           std::uint32_t version) {
            static_cast<std::map<std::string, Global>*>(self)->insert_or_assign(
                interface, Global{name, version});
            (void)registry;
        },
    .global_remove =
        [](void* self, wl_registry*, std::uint32_t name) {
            auto* globals = static_cast<std::map<std::string, Global>*>(self);
            std::erase_if(*globals, [&](const auto& entry) { return entry.second.name == name; });
        },
};

} // namespace

Result<std::unique_ptr<WaylandConnection>>
WaylandConnection::open(const std::string& display_name) {
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection());
    connection->m_display =
        wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
    if (connection->m_display == nullptr) {
        return fail("Cannot connect to the Wayland compositor", std::strerror(errno));
    }
    connection->m_registry = wl_display_get_registry(connection->m_display);
    wl_registry_add_listener(connection->m_registry, &REGISTRY_LISTENER, &connection->m_globals);
    if (wl_display_roundtrip(connection->m_display) < 0) {
        return fail("The Wayland compositor closed the connection", std::strerror(errno));
    }
    return connection;
}

WaylandConnection::~WaylandConnection() {
    if (m_registry != nullptr) {
        wl_registry_destroy(m_registry);
    }
    if (m_display != nullptr) {
        wl_display_disconnect(m_display);
    }
}

std::optional<Global> WaylandConnection::find(const std::string& interface_name) const {
    const auto it = m_globals.find(interface_name);
    return it == m_globals.end() ? std::nullopt : std::optional<Global>(it->second);
}

void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t min_version,
                              std::uint32_t max_version) {
    const auto global = find(interface->name);
    if (!global || global->version < min_version) {
        return nullptr;
    }
    const std::uint32_t version =
        std::min({global->version, max_version, static_cast<std::uint32_t>(interface->version)});
    return wl_registry_bind(m_registry, global->name, interface, version);
}

} // namespace quorvel::platform::kwin
