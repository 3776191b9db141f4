#include "tests/e2e/dictation/overlay_probe.h"

#include <X11/Xlib.h>

namespace quorvel::test {

std::optional<Placed> find_overlay(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return std::nullopt;
    }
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
    XCloseDisplay(display);
    return found;
}

} // namespace quorvel::test
