#include "src/dictation/overlay.h"

#include "platform/log/log.h"
#include "shell/app.h"
#include "src/data/log_targets.h"

#include <algorithm>

namespace quorvel {

namespace {

constexpr auto& TARGET = DICTATION_LOG_TARGET;
// From the overlay's bottom edge to the monitor's bottom edge, logical pixels.
constexpr double OVERLAY_BOTTOM_MARGIN = 80;
constexpr MonitorBounds FALLBACK_BOUNDS{0, 0, 1920, 1080};

} // namespace

// ---- place ----

MonitorBounds primary_monitor_bounds(const platform::MonitorQuery& query) {
    const std::optional<MonitorBounds> bounds = query ? query() : std::nullopt;
    return bounds.value_or(FALLBACK_BOUNDS);
}

OverlayPlace overlay_place(const MonitorBounds& bounds, const AppSettings& settings) {
    if (settings.overlay_rx && settings.overlay_ry) {
        return {bounds.x + bounds.width * *settings.overlay_rx,
                bounds.y + bounds.height * *settings.overlay_ry};
    }
    return {bounds.x + (bounds.width - OVERLAY_WIDTH) * 0.5,
            bounds.y + bounds.height - OVERLAY_HEIGHT - OVERLAY_BOTTOM_MARGIN};
}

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

// ---- creation ----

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
        .accept_first_mouse(true)
        .overlay_layer(true);
    return builder;
}

void reraise_overlay(const shell::App& app) {
    if (auto overlay = app.window(OVERLAY_WINDOW)) {
        // An overlay that closed meanwhile needs no raising.
        (void)overlay->set_always_on_top(false);
        (void)overlay->set_always_on_top(true);
    }
}

// ---- ownership ----

void Overlay::open(std::uint64_t owner, const std::atomic<bool>& ended, OverlayPlace place) {
    std::lock_guard lock(m_mutex);
    if (ended.load()) {
        return;
    }
    if (m_ports.exists()) {
        // An earlier dictation's overlay, still finishing (its page shows the transcribing
        // dots and never returns to the meter): this dictation takes the screen.
        log::info(TARGET, "Overlay of an earlier dictation closed");
        m_ports.close();
    }
    // Owner even when the creation fails: whatever window is left then goes with this
    // dictation's end rather than outliving it.
    m_owner.store(owner);
    if (Status created = m_ports.create(place)) {
        log::info(TARGET, "Overlay window created");
    } else {
        log::error(TARGET, "Failed to create overlay: {}", created.error().text());
    }
}

void Overlay::close(std::uint64_t owner) {
    // Only the dictation that opened the overlay last closes it: an earlier dictation that
    // is still finishing must not close the overlay of the one now recording.
    std::lock_guard lock(m_mutex);
    if (m_owner.load() != owner) {
        return;
    }
    m_owner.store(0);
    m_ports.close();
}

bool Overlay::shows(std::uint64_t owner) const {
    return m_owner.load() == owner && m_ports.exists();
}

// ---- the main window's hold ----

void MainWindowHold::hide(std::uint64_t holder, const std::atomic<bool>& ended) {
    std::lock_guard lock(m_mutex);
    if (ended.load()) {
        return; // its release already gave up: nothing of it may stay behind
    }
    if (const std::optional<bool> visible = m_ports.visible()) {
        // While an earlier dictation keeps the window hidden it reads as hidden here; the
        // first dictation's answer stands, unless the user has shown the window since.
        if (m_holders.empty() || *visible) {
            MAIN_WAS_VISIBLE.store(*visible);
        }
        m_ports.hide();
    }
    m_holders.insert(holder);
}

void MainWindowHold::release(std::uint64_t holder) {
    std::lock_guard lock(m_mutex);
    if (m_holders.erase(holder) == 0 || !m_holders.empty()) {
        return;
    }
    if (MAIN_WAS_VISIBLE.load()) {
        m_ports.show();
    }
}

} // namespace quorvel
