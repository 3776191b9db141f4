// The program's icon, drawn procedurally so every size is rendered from one description
// (a white microphone on an indigo disc, transparent outside the disc).
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::tools {

// size x size pixels, RGBA 8 bits each, rows top to bottom, straight (not premultiplied)
// alpha; anti-aliased by 8 x 8 supersampling.
std::vector<std::uint8_t> draw_icon_rgba(int size);

// The same drawing as a PNG file's bytes (8-bit RGBA). The tray icon the program embeds
// and the installed icon set both come from here, so they are the same picture.
std::vector<std::uint8_t> draw_icon_png(int size);

} // namespace quorvel::tools
