// Test desktop helpers (see desktop.h).
#include "tests/support/desktop/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quorvel::test {

namespace {

Display* dpy(void* display) {
    return static_cast<Display*>(display);
}

std::string window_title(Display* display, ::Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && count > 0) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(display, window, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// A format-32 property's items (Xlib hands them over as longs, whatever their size on
// the wire); empty when the window has none.
std::vector<long> long_property(Display* display, std::uint64_t window, const char* name, Atom type,
                                long max_items) {
    Atom property = XInternAtom(display, name, False);
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> items;
    if (XGetWindowProperty(display, ::Window(window), property, 0, max_items, False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return items;
}

} // namespace

// ---- XProbe -----------------------------------------------------------------------------

Result<XProbe> XProbe::open(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) {
        return fail("Cannot open display " + display);
    }
    return XProbe(d);
}

XProbe::~XProbe() {
    if (m_display != nullptr) {
        XCloseDisplay(dpy(m_display));
    }
}

XProbe::XProbe(XProbe&& other) noexcept
    : m_display(other.m_display) {
    other.m_display = nullptr;
}

std::vector<XProbe::TopLevel> XProbe::top_levels() {
    Display* d = dpy(m_display);
    ::Window root_return = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    std::vector<TopLevel> found;
    XSync(d, False);
    if (!XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &count)) {
        return found;
    }
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(d, children[i], &attributes)) {
            continue;
        }
        std::string title = window_title(d, children[i]);
        if (title.empty()) {
            continue;
        }
        found.push_back(TopLevel{children[i], title, attributes.map_state == IsViewable,
                                 attributes.width, attributes.height});
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

std::optional<XProbe::TopLevel> XProbe::find(const std::string& title) {
    for (const auto& w : top_levels()) {
        if (w.title == title) {
            return w;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<int, int>> XProbe::min_size(std::uint64_t window) {
    XSizeHints hints{};
    long supplied = 0;
    if (!XGetWMNormalHints(dpy(m_display), ::Window(window), &hints, &supplied) ||
        (hints.flags & PMinSize) == 0) {
        return std::nullopt;
    }
    return std::pair{hints.min_width, hints.min_height};
}

std::optional<std::vector<long>> XProbe::motif_hints(std::uint64_t window) {
    auto hints = long_property(dpy(m_display), window, "_MOTIF_WM_HINTS", AnyPropertyType, 5);
    if (hints.size() < 3) {
        return std::nullopt;
    }
    hints.resize(3);
    return hints;
}

std::optional<std::pair<std::string, std::string>> XProbe::wm_class(std::uint64_t window) {
    XClassHint hint{};
    if (XGetClassHint(dpy(m_display), ::Window(window), &hint) == 0) {
        return std::nullopt;
    }
    std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "",
                                              hint.res_class ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

std::optional<XProbe::Icon> XProbe::net_wm_icon(std::uint64_t window) {
    const auto values = long_property(dpy(m_display), window, "_NET_WM_ICON", XA_CARDINAL, 1 << 20);
    if (values.size() < 2 || values[0] <= 0 || values[1] <= 0) {
        return std::nullopt;
    }
    const auto pixels = static_cast<std::size_t>(values[0] * values[1]);
    if (values.size() < 2 + pixels) {
        return std::nullopt;
    }
    Icon icon{int(values[0]), int(values[1]), {}};
    for (std::size_t i = 0; i < pixels; ++i) {
        icon.argb.push_back(static_cast<std::uint32_t>(values[2 + i]));
    }
    return icon;
}

std::vector<std::string> XProbe::net_wm_state(std::uint64_t window) {
    Display* d = dpy(m_display);
    std::vector<std::string> names;
    for (long atom : long_property(d, window, "_NET_WM_STATE", XA_ATOM, 64)) {
        if (char* name = XGetAtomName(d, Atom(atom))) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

std::uint64_t XProbe::focus() {
    ::Window focused = 0;
    int revert = 0;
    XGetInputFocus(dpy(m_display), &focused, &revert);
    return focused;
}

std::size_t XProbe::distinct_colours(std::uint64_t window) {
    Display* d = dpy(m_display);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, ::Window(window), &attributes) ||
        attributes.map_state != IsViewable) {
        return 0;
    }
    XImage* image = XGetImage(d, ::Window(window), 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    std::set<unsigned long> colours;
    for (int y = 0; y < attributes.height; y += 2) {
        for (int x = 0; x < attributes.width; x += 2) {
            colours.insert(XGetPixel(image, x, y));
        }
    }
    XDestroyImage(image);
    return colours.size();
}

void XProbe::request_close(std::uint64_t window) {
    Display* d = dpy(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = ::Window(window);
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ::Window(window), False, NoEventMask, &event);
    XFlush(d);
}

} // namespace quorvel::test
