#include "tests/support/x11/key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace quorvel::test {

struct KeyInjector::Connection {
    Display* display = nullptr;
    ~Connection() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }
};

Result<KeyInjector> KeyInjector::open(const std::string& display) {
    auto c = std::make_shared<Connection>();
    c->display = XOpenDisplay(display.c_str());
    if (c->display == nullptr) {
        return fail("cannot open display " + display);
    }
    int a = 0;
    int b = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(c->display, &a, &b, &major, &minor)) {
        return fail("no XTest on " + display);
    }
    return KeyInjector(std::move(c));
}

void KeyInjector::press(unsigned keycode) {
    XTestFakeKeyEvent(m_connection->display, keycode, True, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::release(unsigned keycode) {
    XTestFakeKeyEvent(m_connection->display, keycode, False, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::tap(unsigned keycode) {
    press(keycode);
    release(keycode);
}

} // namespace quorvel::test
