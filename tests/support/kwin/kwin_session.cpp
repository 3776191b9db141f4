#include "tests/support/kwin/kwin_session.h"

#include "tests/support/common/wait_until.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gio/gio.h>
#include <wayland-client.h>

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return dir != nullptr ? dir : "";
}

bool announces(const std::string& socket, const std::string& wanted) {
    wl_display* display = wl_display_connect(socket.c_str());
    if (display == nullptr) {
        return false;
    }
    struct Search {
        const std::string& wanted;
        bool found = false;
    } search{wanted};
    static const wl_registry_listener listener = {
        .global =
            [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
                auto* search = static_cast<Search*>(data);
                search->found = search->found || search->wanted == interface;
            },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &search);
    wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return search.found;
}

bool name_has_owner(const std::string& address, const char* name) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

std::string unique_socket_name() {
    static std::atomic<int> counter{0};
    return "quorvel-kwin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

} // namespace

Result<KwinSession> KwinSession::start(const fs::path& work_dir, KwinSessionOptions options) {
    const std::string runtime = runtime_dir();
    if (runtime.empty()) {
        return fail("KWin needs XDG_RUNTIME_DIR (a TempHome sets it)");
    }
    KwinSession session;
    session.m_home = work_dir / "kwin-home";
    const fs::path bus_dir = work_dir / "kwin-bus";
    const fs::path bin_dir = work_dir / "kwin-bin";
    std::error_code ec;
    fs::create_directories(session.m_home / ".config", ec);
    if (!options.keyboard_layout.empty()) {
        std::ofstream(session.m_home / ".config" / "kxkbrc")
            << "[Layout]\nLayoutList=" << options.keyboard_layout << "\nUse=true\n";
    }
    fs::create_directories(applications_dir(work_dir), ec);
    fs::create_directories(bus_dir, ec);
    fs::create_directories(bin_dir, ec);
    // A plain copy carries no file capability.
    fs::copy_file("/usr/bin/kwin_wayland", bin_dir / "kwin_wayland",
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
        return fail("Cannot copy kwin_wayland (package kwin-wayland)", ec.message());
    }
    auto bus = DbusSession::start(bus_dir, false);
    if (!bus) {
        return std::unexpected(bus.error());
    }
    session.m_bus.emplace(std::move(*bus));
    session.m_socket = unique_socket_name();

    std::map<std::string, std::string> env{
        {"PATH", "/usr/bin:/bin"},
        {"HOME", session.m_home.string()},
        {"XDG_CONFIG_HOME", (session.m_home / ".config").string()},
        {"XDG_DATA_HOME", (session.m_home / ".local" / "share").string()},
        {"XDG_CACHE_HOME", (session.m_home / ".cache").string()},
        {"XDG_RUNTIME_DIR", runtime},
        {"DBUS_SESSION_BUS_ADDRESS", session.m_bus->address()},
        // QPainter compositing: no GL on a machine without a GPU.
        {"KWIN_COMPOSE", "Q"},
        {"XKB_DEFAULT_LAYOUT", "us"},
    };
    if (options.trust_every_client) {
        env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1";
    }
    auto kwin = ChildProcess::spawn({(bin_dir / "kwin_wayland").string(), "--virtual", "--socket",
                                     session.m_socket, "--no-lockscreen", "--no-kactivities",
                                     "--width", "1024", "--height", "768"},
                                    env, work_dir, "kwin_wayland");
    if (!kwin) {
        return std::unexpected(kwin.error());
    }
    session.m_kwin.emplace(std::move(*kwin));
    const bool ready = wait_until(
        [&] {
            return !session.m_kwin->running() ||
                   (fs::exists(fs::path(runtime) / session.m_socket) &&
                    announces(session.m_socket,
                              options.trust_every_client ? "org_kde_kwin_fake_input" : "wl_seat") &&
                    name_has_owner(session.m_bus->address(), "org.kde.kglobalaccel"));
        },
        30s);
    if (!ready || !session.m_kwin->running()) {
        return fail("kwin_wayland did not start", session.m_kwin->stderr_text());
    }
    return session;
}

KwinSession::~KwinSession() {
    if (m_kwin) {
        m_kwin->stop();
    }
}

std::map<std::string, std::string> KwinSession::client_env() const {
    return {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", m_home.string()},
        {"XDG_CONFIG_HOME", (m_home / ".config").string()},
        {"XDG_RUNTIME_DIR", runtime_dir()},
        {"WAYLAND_DISPLAY", m_socket},
        {"DBUS_SESSION_BUS_ADDRESS", m_bus ? m_bus->address() : ""},
        {"GDK_BACKEND", "wayland"},
        {"NO_AT_BRIDGE", "1"},
    };
}

} // namespace quorvel::test
