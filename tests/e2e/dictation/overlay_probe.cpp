#include "tests/e2e/dictation/overlay_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::test {

namespace {

std::optional<Placed> find_on(Display* display) {
    std::optional<Placed> found;
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable &&
                a.width == 320) {
                found = Placed{a.x, a.y, a.width, a.height};
            }
        }
        XFree(children);
    }
    return found;
}

} // namespace

std::optional<Placed> find_overlay(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    std::optional<Placed> found = find_on(display);
    XCloseDisplay(display);
    return found;
}

std::optional<Snapshot> capture_overlay(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
    std::optional<Snapshot> snapshot;
    // Read from the root window: with no compositor that is what the screen shows.
    if (const auto place = find_on(display)) {
        XImage* image = XGetImage(display, DefaultRootWindow(display), place->x, place->y,
                                  static_cast<unsigned>(place->width),
                                  static_cast<unsigned>(place->height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            Snapshot out{place->width, place->height, {}};
            out.pixels.reserve(static_cast<std::size_t>(place->width * place->height));
            for (int y = 0; y < place->height; ++y) {
                for (int x = 0; x < place->width; ++x) {
                    out.pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) &
                                         0xFFFFFFu);
                }
            }
            XDestroyImage(image);
            snapshot = std::move(out);
        }
    }
    XCloseDisplay(display);
    return snapshot;
}

} // namespace quorvel::test
