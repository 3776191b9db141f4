#include "src/program/desktop_probes.h"

#include "platform/sway_ipc/sway_ipc.h"
#include "platform/wayland/connection.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/time.h>

namespace quorvel {

namespace {

// A socket or a bus that takes longer than this is no desktop the program can work with.
constexpr int PROBE_TIMEOUT_MS = 2000;

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool sway_answers(const std::string& socket_path) {
    auto socket = platform::sway::IpcSocket::connect(socket_path);
    if (!socket) {
        return false;
    }
    // A socket file whose server hangs must not hold up the start for ever.
    timeval limit{PROBE_TIMEOUT_MS / 1000, 0};
    setsockopt(socket->fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(socket->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto reply = socket->request(platform::sway::MessageType::GetVersion, "");
    if (!reply) {
        return false;
    }
    const auto version = nlohmann::json::parse(reply->payload, nullptr, false);
    return version.is_object() && version.contains("major");
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GFree {
    void operator()(gchar* text) const { g_free(text); }
};
using BusPtr = std::unique_ptr<GDBusConnection, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using TextPtr = std::unique_ptr<gchar, GFree>;

// A connection of its own, closed after the question: the toolkit's shared connection is
// made later, by the facilities that need it.
BusPtr open_session_bus() {
    TextPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!address) {
        return nullptr;
    }
    return BusPtr(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
}

// The unique name that owns `name`; none when nobody does.
std::optional<std::string> name_owner(GDBusConnection* bus, const char* name) {
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, PROBE_TIMEOUT_MS, nullptr, nullptr));
    if (!reply) {
        return std::nullopt;
    }
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
}

bool kwin_owns_kglobalaccel() {
    BusPtr bus = open_session_bus();
    if (!bus) {
        return false;
    }
    const std::optional<std::string> kwin = name_owner(bus.get(), "org.kde.KWin");
    const std::optional<std::string> shortcuts = name_owner(bus.get(), "org.kde.kglobalaccel");
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return kwin && shortcuts && *kwin == *shortcuts;
}

bool fake_input_announced(const std::string& display) {
    auto connection = platform::wayland::Connection::open(display);
    return connection && (*connection)->find("org_kde_kwin_fake_input").has_value();
}

} // namespace

SessionEnvironment process_session_environment() {
    return SessionEnvironment{environment_value("WAYLAND_DISPLAY"), environment_value("SWAYSOCK")};
}

SessionProbes system_session_probes() {
    return SessionProbes{sway_answers, kwin_owns_kglobalaccel, fake_input_announced};
}

} // namespace quorvel
