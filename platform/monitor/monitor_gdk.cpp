#include "platform/monitor/monitor.h"

#include <gdk/gdk.h>

namespace quorvel::platform {

namespace {

std::optional<MonitorBounds> query_origin_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return std::nullopt;
    }
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, 0, 0);
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (monitor == nullptr) {
        return std::nullopt;
    }
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    if (area.width <= 0 || area.height <= 0) {
        return std::nullopt;
    }
    return MonitorBounds{static_cast<double>(area.x), static_cast<double>(area.y),
                         static_cast<double>(area.width), static_cast<double>(area.height)};
}

} // namespace

MonitorQuery gdk_monitor_query() {
    return query_origin_monitor;
}

} // namespace quorvel::platform
