#include "src/overlay_position.h"

#include "src/commands.h"
#include "src/settings.h"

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

Result<std::string> save_overlay_position_command(const CommandArgs& args) {
    // The dispatcher has taken both numbers before the body runs.
    save_overlay_position(platform::gdk_monitor_query(), args.x.value_or(0), args.y.value_or(0));
    return std::string("null");
}

} // namespace quorvel
