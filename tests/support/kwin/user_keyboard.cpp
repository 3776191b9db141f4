#include "tests/support/kwin/user_keyboard.h"

#include "platform/kwin/wayland_connection.h"

#include "fake-input-client.h"

#include <wayland-client.h>

namespace quorvel::test {

struct UserKeyboard::Impl {
    std::unique_ptr<platform::kwin::WaylandConnection> connection;
    org_kde_kwin_fake_input* fake = nullptr;
};

Result<std::unique_ptr<UserKeyboard>> UserKeyboard::open(const std::string& socket) {
    auto connection = platform::kwin::WaylandConnection::open(socket);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    std::unique_ptr<UserKeyboard> keyboard(new UserKeyboard());
    keyboard->m_impl = std::make_unique<Impl>();
    keyboard->m_impl->fake = static_cast<org_kde_kwin_fake_input*>(
        (*connection)->bind(&org_kde_kwin_fake_input_interface, 4, 4));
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
        wl_display_flush(m_impl->connection->display());
    }
}

Status UserKeyboard::send(std::uint32_t evdev, std::uint32_t state) {
    org_kde_kwin_fake_input_keyboard_key(m_impl->fake, evdev, state);
    if (wl_display_roundtrip(m_impl->connection->display()) < 0) {
        return fail("KWin closed the connection");
    }
    return {};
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
