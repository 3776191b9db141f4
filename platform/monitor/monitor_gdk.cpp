#include "platform/monitor/monitor.h"

#include <gdk/gdk.h>

namespace quorvel::platform {

namespace {

std::optional<MonitorGeometry> query_origin_monitor() {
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
    const int scale = gdk_monitor_get_scale_factor(monitor);
    if (area.width <= 0 || area.height <= 0 || scale <= 0) {
        return std::nullopt;
    }
    const double factor = static_cast<double>(scale);
    return MonitorGeometry{area.x * factor, area.y * factor, area.width * factor,
                           area.height * factor, factor};
}

} // namespace

MonitorQuery gdk_monitor_query() {
    return query_origin_monitor;
}

} // namespace quorvel::platform
