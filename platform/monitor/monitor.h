// Monitor geometry: the monitor that holds the desktop's origin, as the overlay window's
// placement needs it.
//
// Contract:
// - A MonitorQuery answers with the monitor that contains the point (0, 0) (falling back to
//   the display's primary monitor), its whole area in logical pixels (not the work area),
//   where windows are placed; or nothing when no monitor can be had (no display, no
//   monitor).
// - The GDK backend must be called on the GTK main thread; it blocks on nothing.
#pragma once

#include <functional>
#include <optional>

namespace quorvel::platform {

struct MonitorBounds {
    double x = 0; // logical pixels
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const MonitorBounds&) const = default;
};

using MonitorQuery = std::function<std::optional<MonitorBounds>()>;

// GDK monitors of the default display, whose geometry GDK reports in logical pixels.
MonitorQuery gdk_monitor_query();

} // namespace quorvel::platform
