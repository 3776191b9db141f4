#include "src/dictation/overlay_position.h"

#include "src/data/settings.h"

#include <algorithm>

namespace quorvel {

std::pair<double, double> overlay_fractions(const MonitorBounds& bounds, double x, double y) {
    const double rx = std::clamp((x - bounds.x) / bounds.width, 0.0, 1.0);
    const double ry = std::clamp((y - bounds.y) / bounds.height, 0.0, 1.0);
    return {rx, ry};
}

void save_overlay_position(const platform::MonitorQuery& monitor, double x, double y) {
    const auto [rx, ry] = overlay_fractions(primary_monitor_bounds(monitor), x, y);
    update_settings([rx, ry](AppSettings& settings) {
        settings.overlay_rx = rx;
        settings.overlay_ry = ry;
    });
}

} // namespace quorvel
