#include "tests/support/sway/injected_keys.h"

namespace quorvel::test {

Result<std::unique_ptr<InjectedKeys>> InjectedKeys::connect(const std::string& wayland_display) {
    std::unique_ptr<InjectedKeys> keys(new InjectedKeys());
    auto connection = platform::wayland::Connection::open(wayland_display);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    keys->m_connection = std::move(*connection);
    if (Status started = keys->m_connection->start_dispatch(); !started) {
        return std::unexpected(started.error());
    }
    auto keyboard = platform::wayland::VirtualKeyboard::create(*keys->m_connection);
    if (!keyboard) {
        return std::unexpected(keyboard.error());
    }
    keys->m_keyboard = std::move(*keyboard);
    return keys;
}

InjectedKeys::~InjectedKeys() {
    m_keyboard.reset();
    if (m_connection) {
        // Lets sway take the last keys; a sway gone needs nothing.
        (void)m_connection->sync();
    }
}

Status InjectedKeys::press(std::uint32_t evdev) {
    return m_keyboard->press(evdev);
}

Status InjectedKeys::release(std::uint32_t evdev) {
    return m_keyboard->release(evdev);
}

Status InjectedKeys::sync() {
    return m_connection->sync();
}

} // namespace quorvel::test
