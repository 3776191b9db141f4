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

    // A key or button event; `down` keeps what is held.
    using FakeEvent = int (*)(Display*, unsigned int, Bool, unsigned long);
    void fake(FakeEvent event, std::set<unsigned>& down, unsigned code, bool press) {
        if (press) {
            down.insert(code);
        } else {
            down.erase(code);
        }
        event(display, code, press ? True : False, CurrentTime);
        XSync(display, False);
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
    m_connection->fake(XTestFakeKeyEvent, m_connection->keys_down, keycode, true);
}

void KeyInjector::release(unsigned keycode) {
    m_connection->fake(XTestFakeKeyEvent, m_connection->keys_down, keycode, false);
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
    m_connection->fake(XTestFakeButtonEvent, m_connection->buttons_down, button, true);
}

void KeyInjector::release_button(unsigned button) {
    m_connection->fake(XTestFakeButtonEvent, m_connection->buttons_down, button, false);
}

} // namespace quorvel::test
