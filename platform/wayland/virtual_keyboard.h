// A keyboard of our own in the compositor (zwp_virtual_keyboard_v1) with a keymap compiled
// by xkbcommon: keys go in by evdev code, and the modifier state that the compositor passes
// on to the focused client follows from them (the protocol leaves that to the client).
//
// Keep one for the whole run: the compositor loses the first key of a new virtual keyboard,
// and each new one makes the focused client lose and regain the focus.
//
// Threads: used by one thread at a time. Every call sends its requests and flushes them.
#pragma once

#include "platform/common/error.h"
#include "platform/wayland/connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

struct zwp_virtual_keyboard_v1;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace quorvel::platform::wayland {

// The key and the modifier mask that give one keysym in a keymap's first layout.
struct KeyStroke {
    std::uint32_t evdev = 0;
    std::uint32_t modifiers = 0; // xkb modifier mask of the keymap
};

class VirtualKeyboard {
public:
    // A keyboard with the keymap of the XKB names (layout "us" and the default rules when
    // empty). Fails when the compositor offers no virtual keyboards or no seat.
    [[nodiscard]] static Result<std::unique_ptr<VirtualKeyboard>>
    create(Connection& connection, const std::string& layout = "us");
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    [[nodiscard]] Status press(std::uint32_t evdev);
    [[nodiscard]] Status release(std::uint32_t evdev);
    // Presses and releases the stroke's key with its modifiers in force for that key only
    // (sent as modifier state, so no modifier key goes down).
    [[nodiscard]] Status tap(const KeyStroke& stroke);
    // The keys this keyboard holds down now.
    [[nodiscard]] const std::set<std::uint32_t>& held() const { return m_held; }
    // The key of the keymap that types `keysym` at its lowest level; none when no key does.
    [[nodiscard]] std::optional<KeyStroke> find(std::uint32_t keysym) const;

private:
    VirtualKeyboard(Connection& connection, zwp_virtual_keyboard_v1* keyboard);
    [[nodiscard]] Status send_key(std::uint32_t evdev, bool down);
    void send_modifiers(std::uint32_t extra);

    Connection& m_connection;
    zwp_virtual_keyboard_v1* m_keyboard;
    xkb_context* m_context = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    std::set<std::uint32_t> m_held;
    std::uint32_t m_time = 0; // milliseconds, grows with each key
};

// evdev codes of the keys the program and its tests press.
inline constexpr std::uint32_t EVDEV_LEFTCTRL = 29;
inline constexpr std::uint32_t EVDEV_LEFTSHIFT = 42;
inline constexpr std::uint32_t EVDEV_RIGHTCTRL = 97;
inline constexpr std::uint32_t EVDEV_RIGHTALT = 100;
inline constexpr std::uint32_t EVDEV_ESC = 1;
inline constexpr std::uint32_t EVDEV_TAB = 15;
inline constexpr std::uint32_t EVDEV_ENTER = 28;
inline constexpr std::uint32_t EVDEV_SPACE = 57;
inline constexpr std::uint32_t EVDEV_V = 47;
// X keycodes (as sway's bindcode takes them) are evdev codes + 8.
inline constexpr std::uint32_t XKB_KEYCODE_OFFSET = 8;

} // namespace quorvel::platform::wayland
