// The body of the command save_overlay_position: the overlay's dragged place, stored as
// fractions of the primary monitor so the next recording's overlay opens there.
//
// Contract: runs on the GTK main thread (a synchronous command), because the monitor query
// reads GDK. It writes settings.json through update_settings (load, change, write under the
// settings lock), so it never undoes another writer's newer field.
#pragma once

#include "platform/common/error.h"
#include "platform/monitor/monitor.h"
#include "shell/app.h"
#include "src/dictation/dictation.h"

#include <string>
#include <utility>

namespace quorvel {

// The label and page of the overlay window.
inline constexpr const char* OVERLAY_WINDOW = "overlay";
inline constexpr const char* OVERLAY_PAGE = "/src/overlay/index.html";

// The overlay window's settings, placed at `place`.
shell::WindowBuilder overlay_window_builder(const shell::App& app, OverlayPlace place);

// (x − left) / width and (y − top) / height, each clamped to 0..1; a result that is not a
// number stays so.
std::pair<double, double> overlay_fractions(const MonitorBounds& bounds, double x, double y);

// Stores overlay_rx and overlay_ry for the logical position (x, y).
void save_overlay_position(const platform::MonitorQuery& monitor, double x, double y);

} // namespace quorvel
