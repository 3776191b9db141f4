// The overlay window of the dictations, and the main window's hold while they run.
//
// - Its place: the primary monitor's bounds and the overlay's top-left corner on them
//   (overlay_place), and the dragged place stored back as fractions of that monitor
//   (save_overlay_position, which the command of that name calls).
// - Its creation: the window's label, page and fixed settings (overlay_window_builder), and
//   the re-raise that puts it back on top after an output.
// - Its ownership (Overlay): the overlay belongs to the latest dictation that opened it; a
//   new dictation that finds an earlier one's overlay still open closes it and opens its
//   own, so it gets a fresh page with meter and live text, and the earlier dictation's end
//   leaves it alone.
// - MainWindowHold: the main window is hidden by the first dictation that starts while none
//   is running (which takes MAIN_WAS_VISIBLE) and comes back when the last dictation that
//   kept it hidden lets go.
//
// Threads: Overlay and MainWindowHold each have a lock of their own, taken on the
// dictation flow's threads only and held across the port calls they order (window requests
// that wait for the main thread); the main thread never takes them, so those waits always
// end. Overlay::shows takes no lock (the owner is an atomic), so the session's callbacks
// never wait for a window request. save_overlay_position runs on the GTK main thread (a
// synchronous command), because the monitor query reads GDK; it writes settings.json
// through update_settings, so it never undoes another writer's newer field.
#pragma once

#include "platform/common/error.h"
#include "platform/monitor/monitor.h"
#include "src/data/settings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace quorvel::shell {
class App;
class WindowBuilder;
} // namespace quorvel::shell

namespace quorvel {

inline constexpr double OVERLAY_WIDTH = 320;
inline constexpr double OVERLAY_HEIGHT = 48;

// The label and page of the overlay window.
inline constexpr const char* OVERLAY_WINDOW = "overlay";
inline constexpr const char* OVERLAY_PAGE = "/src/overlay/index.html";

using platform::MonitorBounds;

// The primary monitor's whole area in logical pixels; (0, 0, 1920, 1080) when no monitor
// information can be had. Runs the query on the calling thread.
MonitorBounds primary_monitor_bounds(const platform::MonitorQuery& query);

struct OverlayPlace {
    double x = 0;
    double y = 0;
    bool operator==(const OverlayPlace&) const = default;
};

// The overlay's top-left corner: the stored fractions when both are present, else bottom
// centre with the bottom edge 80 logical pixels above the monitor's. No clamping.
OverlayPlace overlay_place(const MonitorBounds& bounds, const AppSettings& settings);

// (x − left) / width and (y − top) / height, each clamped to 0..1; a result that is not a
// number stays so.
std::pair<double, double> overlay_fractions(const MonitorBounds& bounds, double x, double y);

// Stores overlay_rx and overlay_ry for the logical position (x, y).
void save_overlay_position(const platform::MonitorQuery& monitor, double x, double y);

// The overlay window's settings, placed at `place`.
shell::WindowBuilder overlay_window_builder(const shell::App& app, OverlayPlace place);

// When a window labelled overlay exists: not always on top, then always on top again.
void reraise_overlay(const shell::App& app);

// The overlay window as the dictations use it.
struct OverlayPorts {
    // Creates it at `place` with the overlay's fixed settings.
    std::function<Status(OverlayPlace place)> create;
    // Whether a window labelled overlay exists.
    std::function<bool()> exists;
    // A close request (errors ignored).
    std::function<void()> close;
};

class Overlay {
public:
    explicit Overlay(OverlayPorts ports)
        : m_ports(std::move(ports)) {}

    // Opens the overlay at `place` for dictation `owner`, closing an earlier dictation's
    // that is still open; nothing when `ended` is set already.
    void open(std::uint64_t owner, const std::atomic<bool>& ended, OverlayPlace place);
    // Closes the overlay when `owner` opened it last.
    void close(std::uint64_t owner);
    // Whether the overlay that `owner` opened is on the screen.
    bool shows(std::uint64_t owner) const;

private:
    const OverlayPorts m_ports;
    std::mutex m_mutex;
    // Written under m_mutex, read without it by shows: the dictation that opened the
    // overlay last (0: none).
    std::atomic<std::uint64_t> m_owner{0};
};

// The main window as the dictations use it.
struct MainWindowPorts {
    // Its visibility: nothing when no window labelled main exists; false when the query
    // fails.
    std::function<std::optional<bool>()> visible;
    // Hide and show requests (failures ignored).
    std::function<void()> hide;
    std::function<void()> show;
};

class MainWindowHold {
public:
    explicit MainWindowHold(MainWindowPorts ports)
        : m_ports(std::move(ports)) {}

    // Hides the main window and keeps it hidden for `holder`; nothing when `ended` is set
    // already (nothing of an ended dictation may stay behind).
    void hide(std::uint64_t holder, const std::atomic<bool>& ended);
    // Lets go of `holder`'s hold; the last hold to go shows the window again when it was
    // visible before the first one hid it.
    void release(std::uint64_t holder);

private:
    const MainWindowPorts m_ports;
    std::mutex m_mutex;
    std::set<std::uint64_t> m_holders; // guarded by m_mutex: keep the main window hidden
    // The main window was visible when the first of the running dictations hid it.
    // Atomic; written under m_mutex.
    std::atomic<bool> MAIN_WAS_VISIBLE{false};
};

} // namespace quorvel
