#include "tests/support/kwin/user_keyboard.h"

#include "platform/wayland/connection.h"
#include "platform/wayland/protocols/fake-input-client.h"

#include <wayland-client.h>

namespace quorvel::test {

struct UserKeyboard::Impl {
    std::unique_ptr<platform::wayland::Connection> connection;
    org_kde_kwin_fake_input* fake = nullptr;
};

Result<std::unique_ptr<UserKeyboard>> UserKeyboard::open(const std::string& socket) {
    auto connection = platform::wayland::Connection::open(socket);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    std::unique_ptr<UserKeyboard> keyboard(new UserKeyboard());
    keyboard->m_impl = std::make_unique<Impl>();
    keyboard->m_impl->fake =
        (*connection)->bind_as<org_kde_kwin_fake_input>(org_kde_kwin_fake_input_interface, 4, 4);
    keyboard->m_impl->connection = std::move(*connection);
    if (keyboard->m_impl->fake == nullptr) {
        return fail("KWin announces no fake input (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1?)");
    }
    org_kde_kwin_fake_input_authenticate(keyboard->m_impl->fake, "quorvel tests", "the user");
    return keyboard;
}

UserKeyboard::~UserKeyboard() {
    if (m_impl && m_impl->fake != nullptr) {
        org_kde_kwin_fake_input_destroy(m_impl->fake);
        m_impl->connection->flush();
    }
}

Status UserKeyboard::send(std::uint32_t evdev, std::uint32_t state) {
    org_kde_kwin_fake_input_keyboard_key(m_impl->fake, evdev, state);
    return m_impl->connection->roundtrip();
}

Status UserKeyboard::press(std::uint32_t evdev) {
    return send(evdev, 1);
}

Status UserKeyboard::release(std::uint32_t evdev) {
    return send(evdev, 0);
}

Status UserKeyboard::tap(std::uint32_t evdev) {
    if (Status down = press(evdev); !down) {
        return down;
    }
    return release(evdev);
}

} // namespace quorvel::test
