// A client connection to a Wayland compositor and the globals it announced, for the KWin
// backends. Each backend keeps a connection of its own, so the events of one never wait
// for another's thread.
//
// Threads: open(), bind() and the destructor on one thread; display() may be used for
// requests from any thread (libwayland-client locks the connection), while its events are
// dispatched by whichever thread the owner chose.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace quorvel::platform::kwin {

struct Global {
    std::uint32_t name = 0;
    std::uint32_t version = 0;
};

class WaylandConnection {
public:
    // `display_name` as wl_display_connect takes it; empty: $WAYLAND_DISPLAY. Fails when
    // the compositor cannot be reached.
    [[nodiscard]] static Result<std::unique_ptr<WaylandConnection>>
    open(const std::string& display_name);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    [[nodiscard]] wl_display* display() const { return m_display; }
    [[nodiscard]] std::optional<Global> find(const std::string& interface_name) const;
    // Binds the announced global of `interface` at the highest version both sides know, at
    // most `max_version`; none when it is not announced or older than `min_version`.
    [[nodiscard]] void* bind(const wl_interface* interface, std::uint32_t min_version,
                             std::uint32_t max_version);

private:
    WaylandConnection() = default;
    wl_display* m_display = nullptr;   // owned
    wl_registry* m_registry = nullptr; // owned
    std::map<std::string, Global> m_globals;
};

} // namespace quorvel::platform::kwin
