// Where the overlay window is on the test display and what it shows, as the X server sees
// it (kept apart because Xlib's macros clash with the program's own names).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

struct Placed {
    int x = 0, y = 0, width = 0, height = 0;
};

// The mapped top-level window 320 pixels wide: the overlay (the main window stays hidden,
// and the target window is wider).
std::optional<Placed> find_overlay(const std::string& display_name);

// The overlay's pixels, row by row, as 0xRRGGBB.
struct Snapshot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[y * width + x]; }
};
std::optional<Snapshot> capture_overlay(const std::string& display_name);

} // namespace quorvel::test
