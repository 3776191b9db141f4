#include "tests/support/x11/key_injector.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <set>

namespace quorvel::test {

struct KeyInjector::Connection {
    Display* display = nullptr;
    // What is still down: a test that ends early must not leave a key held for the next.
    std::set<unsigned> keys_down;
    std::set<unsigned> buttons_down;
    ~Connection() {
        if (display == nullptr) {
            return;
        }
        for (const unsigned keycode : keys_down) {
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        }
        for (const unsigned button : buttons_down) {
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
        XSync(display, False);
        XCloseDisplay(display);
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
    m_connection->keys_down.insert(keycode);
    XTestFakeKeyEvent(m_connection->display, keycode, True, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::release(unsigned keycode) {
    m_connection->keys_down.erase(keycode);
    XTestFakeKeyEvent(m_connection->display, keycode, False, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::tap(unsigned keycode) {
    press(keycode);
    release(keycode);
}

void KeyInjector::move_pointer(int x, int y) {
    XTestFakeMotionEvent(m_connection->display, -1, x, y, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::press_button(unsigned button) {
    m_connection->buttons_down.insert(button);
    XTestFakeButtonEvent(m_connection->display, button, True, CurrentTime);
    XSync(m_connection->display, False);
}

void KeyInjector::release_button(unsigned button) {
    m_connection->buttons_down.erase(button);
    XTestFakeButtonEvent(m_connection->display, button, False, CurrentTime);
    XSync(m_connection->display, False);
}

} // namespace quorvel::test
