// The user's keyboard in a KWin test: evdev keys pressed and released through KWin's
// fake-input protocol on a Wayland connection of the test's own. KWin feeds them into the
// seat exactly as a real keyboard's: the focused window, the modifiers and kglobalaccel all
// see them.
//
// Threads: one thread at a time; each call returns once KWin has handled the key.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::test {

// Evdev codes of the keys the tests use.
inline constexpr std::uint32_t EV_LEFTCTRL = 29;
inline constexpr std::uint32_t EV_RIGHTCTRL = 97;
inline constexpr std::uint32_t EV_LEFTSHIFT = 42;
inline constexpr std::uint32_t EV_LEFTALT = 56;
inline constexpr std::uint32_t EV_RIGHTALT = 100;
inline constexpr std::uint32_t EV_D = 32;
inline constexpr std::uint32_t EV_C = 46;
inline constexpr std::uint32_t EV_V = 47;
inline constexpr std::uint32_t EV_A = 30;

class UserKeyboard {
public:
    [[nodiscard]] static Result<std::unique_ptr<UserKeyboard>> open(const std::string& socket);
    ~UserKeyboard();
    UserKeyboard(const UserKeyboard&) = delete;
    UserKeyboard& operator=(const UserKeyboard&) = delete;

    [[nodiscard]] Status press(std::uint32_t evdev);
    [[nodiscard]] Status release(std::uint32_t evdev);
    [[nodiscard]] Status tap(std::uint32_t evdev);

private:
    UserKeyboard() = default;
    [[nodiscard]] Status send(std::uint32_t evdev, std::uint32_t state);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel::test
