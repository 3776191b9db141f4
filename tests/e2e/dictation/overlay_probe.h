// Where the overlay window is on the test display, as the X server sees it (kept apart
// because Xlib's macros clash with the program's own names).
#pragma once

#include <optional>
#include <string>

namespace quorvel::test {

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level window 320 pixels wide: the overlay (the main window stays hidden,
// and the target window is wider).
std::optional<Placed> find_overlay(const std::string& display_name);

} // namespace quorvel::test
