// Physical-looking key presses and pointer moves for tests: XTest events by keycode and
// button on a connection of its own. (xdotool names keys by keysym and presses Control_L
// along with Control_R, so the push-to-talk tests cannot use it.)
#pragma once

#include "platform/common/error.h"

#include <memory>
#include <string>

namespace quorvel::test {

// Keys and buttons still down when the last copy goes are let go.
class KeyInjector {
public:
    static Result<KeyInjector> open(const std::string& display);
    // Each call returns once the server has processed the event.
    void press(unsigned keycode);
    void release(unsigned keycode);
    void tap(unsigned keycode);
    // The pointer to (x, y) on the screen, and mouse button `button` (1 = primary).
    void move_pointer(int x, int y);
    void press_button(unsigned button);
    void release_button(unsigned button);

private:
    struct Connection;
    explicit KeyInjector(std::shared_ptr<Connection> c)
        : m_connection(std::move(c)) {}
    std::shared_ptr<Connection> m_connection;
};

} // namespace quorvel::test
