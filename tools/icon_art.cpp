#include "tools/icon_art.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <png.h>

namespace quorvel::tools {

namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb DISC{0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0};
constexpr Rgb GLYPH{1.0, 1.0, 1.0};

bool in_stadium(double x, double y, double x0, double y0, double x1, double y1) {
    double r = (x1 - x0) / 2;
    double cx = (x0 + x1) / 2;
    double cy = std::clamp(y, y0 + r, y1 - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_rect(double x, double y, double x0, double y0, double x1, double y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The microphone: capsule, the U-shaped holder below it, the stem and the foot.
bool in_glyph(double x, double y) {
    if (in_stadium(x, y, 0.40, 0.14, 0.60, 0.54)) {
        return true;
    }
    double dx = x - 0.5;
    double dy = y - 0.40;
    double d = std::sqrt(dx * dx + dy * dy);
    if (y >= 0.40 && d >= 0.175 && d <= 0.235) {
        return true;
    }
    if (in_rect(x, y, 0.47, 0.62, 0.53, 0.77)) {
        return true;
    }
    return in_rect(x, y, 0.34, 0.76, 0.66, 0.82);
}

bool in_disc(double x, double y) {
    double dx = x - 0.5;
    double dy = y - 0.5;
    return dx * dx + dy * dy <= 0.49 * 0.49;
}

} // namespace

std::vector<std::uint8_t> draw_icon_rgba(int size) {
    constexpr int SUB = 8;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double cover = 0;
            double glyph = 0;
            for (int sy = 0; sy < SUB; ++sy) {
                for (int sx = 0; sx < SUB; ++sx) {
                    double x = (px + (sx + 0.5) / SUB) / size;
                    double y = (py + (sy + 0.5) / SUB) / size;
                    if (in_disc(x, y)) {
                        cover += 1;
                        if (in_glyph(x, y)) {
                            glyph += 1;
                        }
                    }
                }
            }
            double alpha = cover / (SUB * SUB);
            double mix = cover > 0 ? glyph / cover : 0;
            auto channel = [&](double disc, double mark) {
                return static_cast<std::uint8_t>(
                    std::lround((disc * (1 - mix) + mark * mix) * 255));
            };
            auto* p = &out[(static_cast<std::size_t>(py) * size + px) * 4];
            p[0] = channel(DISC.r, GLYPH.r);
            p[1] = channel(DISC.g, GLYPH.g);
            p[2] = channel(DISC.b, GLYPH.b);
            p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return out;
}

std::vector<std::uint8_t> draw_icon_png(int size) {
    const std::vector<std::uint8_t> rgba = draw_icon_rgba(size);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(size);
    image.height = static_cast<png_uint_32>(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    }
    std::vector<std::uint8_t> out(bytes);
    if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    }
    out.resize(bytes);
    return out;
}

} // namespace quorvel::tools
