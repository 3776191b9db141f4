// Monitor geometry: the monitor that holds the desktop's origin, as the overlay window's
// placement needs it.
//
// Contract:
// - A MonitorQuery answers with the monitor that contains the point (0, 0) (falling back to
//   the display's primary monitor), its whole area in physical pixels (not the work area)
//   and its scale factor; or nothing when no monitor can be had (no display, no monitor).
// - The GDK backend must be called on the GTK main thread; it blocks on nothing.
#pragma once

#include <functional>
#include <optional>

namespace quorvel::platform {

struct MonitorGeometry {
    double x = 0; // physical pixels
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1; // physical pixels per logical pixel
    bool operator==(const MonitorGeometry&) const = default;
};

using MonitorQuery = std::function<std::optional<MonitorGeometry>()>;

// GDK monitors of the default display. GDK already reports logical geometry; it is turned
// back into physical pixels with the monitor's scale factor so every backend reports alike.
MonitorQuery gdk_monitor_query();

} // namespace quorvel::platform
