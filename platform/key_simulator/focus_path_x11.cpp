#include "platform/key_simulator/focus_path_x11.h"

#include <algorithm>

#include <X11/Xlib.h>

namespace quorvel::platform::x11 {
namespace {

// Deeper than any real window tree; a bound in case the server's answers ever loop.
constexpr int MAX_DEPTH = 64;

std::vector<std::uint64_t> under_pointer(Display* display, Window root) {
    std::vector<std::uint64_t> path;
    std::uint64_t at = root;
    for (int depth = 0; depth < MAX_DEPTH; ++depth) {
        const std::optional<PointerPlace> place = pointer_in(display, at);
        if (!place || place->child == None) {
            break;
        }
        path.push_back(place->child);
        at = place->child;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::uint64_t> ancestors(Display* display, Window focus, Window root) {
    std::vector<std::uint64_t> path;
    Window at = focus;
    for (int depth = 0; depth < MAX_DEPTH && at != None && at != root; ++depth) {
        path.push_back(at);
        Window tree_root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, at, &tree_root, &parent, &children, &count) == 0) {
            break;
        }
        if (children != nullptr) {
            XFree(children);
        }
        at = parent;
    }
    return path;
}

} // namespace

std::optional<PointerPlace> pointer_in(Display* display, std::uint64_t window) {
    Window pointer_root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int buttons = 0;
    if (XQueryPointer(display, window, &pointer_root, &child, &x, &y, &window_x, &window_y,
                      &buttons) == 0) {
        return std::nullopt;
    }
    return PointerPlace{child, x, y};
}

std::vector<std::uint64_t> focus_path(Display* display, ErrorTrap& errors) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    const Window root = DefaultRootWindow(display);
    std::vector<std::uint64_t> path = focus == None || focus == PointerRoot
                                          ? under_pointer(display, root)
                                          : ancestors(display, focus, root);
    // A window that went away meanwhile leaves a path that is no longer true.
    if (errors.sync() != 0) {
        return {};
    }
    return path;
}

} // namespace quorvel::platform::x11
