// Keys of the test's own, pressed through a virtual keyboard of the test's own on sway: as
// far as sway and its clients can tell, a keyboard the user holds keys on.
//
// Threads: one thread at a time.
#pragma once

#include "platform/common/error.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/virtual_keyboard.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::test {

class InjectedKeys {
public:
    [[nodiscard]] static Result<std::unique_ptr<InjectedKeys>>
    connect(const std::string& wayland_display);
    ~InjectedKeys();

    // evdev codes (platform/wayland/virtual_keyboard.h names a few).
    [[nodiscard]] Status press(std::uint32_t evdev);
    [[nodiscard]] Status release(std::uint32_t evdev);
    // Waits until sway has handled every key sent so far.
    [[nodiscard]] Status sync();

private:
    InjectedKeys() = default;
    std::unique_ptr<platform::wayland::Connection> m_connection;
    std::unique_ptr<platform::wayland::VirtualKeyboard> m_keyboard;
};

} // namespace quorvel::test
