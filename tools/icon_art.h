// The program's icon, drawn procedurally so every size is rendered from one description
// (a white microphone on an indigo disc, transparent outside the disc).
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::tools {

// size x size pixels, RGBA 8 bits each, rows top to bottom, straight (not premultiplied)
// alpha; anti-aliased by 8 x 8 supersampling.
std::vector<std::uint8_t> draw_icon_rgba(int size);

} // namespace quorvel::tools
