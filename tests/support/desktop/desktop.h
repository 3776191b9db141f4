// Desktop pieces for shell and start-up tests: an X probe that reads what a window
// manager would see (mapped windows, WM hints, properties) and sends close requests, with
// the common pieces such tests start their desktop from (session bus, child processes,
// temp folders, bounded waits). Every process is stopped by its own pid; nothing is looked
// up by name.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/session_bus.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::test {

// What the X server knows of top-level windows, seen from a connection of its own.
class XProbe {
public:
    static Result<XProbe> open(const std::string& display);
    ~XProbe();
    XProbe(XProbe&& other) noexcept;
    XProbe& operator=(XProbe&&) = delete;
    XProbe(const XProbe&) = delete;

    struct TopLevel {
        std::uint64_t id = 0;
        std::string title; // _NET_WM_NAME or WM_NAME
        bool mapped = false;
        int width = 0;
        int height = 0;
    };
    // Children of the root window that carry a title (our GTK windows do).
    std::vector<TopLevel> top_levels();
    std::optional<TopLevel> find(const std::string& title);
    // WM_NORMAL_HINTS minimum size, when set.
    std::optional<std::pair<int, int>> min_size(std::uint64_t window);
    // _MOTIF_WM_HINTS as (flags, functions, decorations), when set.
    std::optional<std::vector<long>> motif_hints(std::uint64_t window);
    // WM_CLASS as (instance, class), when set: what desktops match StartupWMClass against.
    std::optional<std::pair<std::string, std::string>> wm_class(std::uint64_t window);
    // The first picture of _NET_WM_ICON, pixels as ARGB words, rows top to bottom.
    struct Icon {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> argb;
    };
    std::optional<Icon> net_wm_icon(std::uint64_t window);
    // Atom names in _NET_WM_STATE (GTK sets it before mapping when a hint asks for it).
    std::vector<std::string> net_wm_state(std::uint64_t window);
    // The window that has the input focus.
    std::uint64_t focus();
    // How many different colours the window's pixels hold (1 for a blank window).
    std::size_t distinct_colours(std::uint64_t window);
    // Sends WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager does for the close button.
    void request_close(std::uint64_t window);

private:
    explicit XProbe(void* display)
        : m_display(display) {}
    void* m_display; // Display*
};

} // namespace quorvel::test
