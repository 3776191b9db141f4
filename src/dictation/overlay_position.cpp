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

shell::WindowBuilder overlay_window_builder(const shell::App& app, OverlayPlace place) {
    shell::WindowBuilder builder(app, OVERLAY_WINDOW, OVERLAY_PAGE);
    builder.inner_size(OVERLAY_WIDTH, OVERLAY_HEIGHT)
        .position(place.x, place.y)
        .resizable(false)
        .minimizable(false)
        .maximizable(false)
        .decorations(false)
        .shadow(false)
        .transparent(true)
        .always_on_top(true)
        .focused(false)
        .skip_taskbar(true)
        .accept_first_mouse(true);
    return builder;
}

} // namespace quorvel
