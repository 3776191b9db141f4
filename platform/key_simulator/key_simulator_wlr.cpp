// Key simulation on a wlroots compositor (sway): no client may send keys to another, but
// the compositor takes keys from a virtual keyboard of ours and text from the input method
// we hold, and hands both to the focused client.
//
// Characters go as input-method text while the focused text field takes it: exactly the
// characters given, on any layout, and no key event that a shortcut could catch. Spaces and
// tabs then go as text too. Where no
// field takes it (a client without the text-input protocol), characters go as keys of the
// virtual keyboard's "us" keymap; one it has no key for fails. Named keys and raw keys
// (Ctrl+V) always go through the virtual keyboard. Both are made once and kept: a new
// virtual keyboard loses its first key and moves the focus out of the client and back.
//
// The virtual keyboard is a keyboard of our own: its keys carry its own modifiers, never
// the ones the user holds.
#include "platform/common/utf8.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/keys/virtual_keys.h"
#include "platform/wayland/connection.h"
#include "platform/wayland/input_method.h"
#include "platform/wayland/virtual_keyboard.h"

#include <fmt/format.h>
#include <xkbcommon/xkbcommon.h>

#include <set>

namespace quorvel::platform {
namespace {

using wayland::Connection;
using wayland::InputMethod;
using wayland::KeyStroke;
using wayland::VirtualKeyboard;

std::uint32_t evdev_of(NamedKey key) {
    switch (key) {
    case NamedKey::Control:
        return wayland::EVDEV_LEFTCTRL;
    case NamedKey::Tab:
        return wayland::EVDEV_TAB;
    case NamedKey::Return:
        return wayland::EVDEV_ENTER;
    case NamedKey::Space:
        break;
    }
    return wayland::EVDEV_SPACE;
}

// The keysym of the key a raw virtual-key code names on the "us" keymap: the letters and
// digits (what the text output sends raw).
std::optional<std::uint32_t> keysym_of_vk(std::uint16_t vk) {
    if (vk >= 'A' && vk <= 'Z') {
        return XKB_KEY_a + (vk - 'A');
    }
    if (vk >= '0' && vk <= '9') {
        return XKB_KEY_0 + (vk - '0');
    }
    return std::nullopt;
}

class WlrKeySimulator final : public KeySimulator {
public:
    WlrKeySimulator(std::unique_ptr<Connection> connection, std::unique_ptr<InputMethod> method,
                    std::unique_ptr<VirtualKeyboard> keyboard)
        : m_connection(std::move(connection))
        , m_method(std::move(method))
        , m_keyboard(std::move(keyboard)) {}

    ~WlrKeySimulator() override {
        // A destructor has no one to tell that a key stayed down; the keyboard goes next.
        (void)release_held_keys();
        m_keyboard.reset();
        m_method.reset();
        if (m_connection) {
            // Lets the compositor take the last keys; a compositor gone needs nothing.
            (void)m_connection->sync();
            m_connection->stop_dispatch();
        }
    }

    [[nodiscard]] Status key(NamedKey key, Direction direction) override {
        // A client handles input-method text as it reads it but queues its key events, so a
        // key between two texts would come out after the second: while text goes as text,
        // a space and a tab do too.
        if (direction == Direction::Click && (key == NamedKey::Space || key == NamedKey::Tab) &&
            m_method && m_method->active()) {
            return m_method->commit(key == NamedKey::Space ? " " : "\t");
        }
        const std::uint32_t evdev = evdev_of(key);
        switch (direction) {
        case Direction::Press:
            return m_keyboard->press(evdev);
        case Direction::Release:
            return m_keyboard->release(evdev);
        case Direction::Click:
            break;
        }
        return m_keyboard->tap(KeyStroke{evdev, 0});
    }

    [[nodiscard]] Status click_char(char32_t c) override {
        if (m_method && m_method->active()) {
            return m_method->commit(encode_utf8(c));
        }
        const std::uint32_t keysym = xkb_utf32_to_keysym(c);
        const std::optional<KeyStroke> stroke =
            keysym != XKB_KEY_NoSymbol ? m_keyboard->find(keysym) : std::nullopt;
        if (!stroke) {
            return fail(fmt::format("The focused window takes no input-method text and the "
                                    "keymap has no key for U+{:04X}",
                                    static_cast<std::uint32_t>(c)));
        }
        return m_keyboard->tap(*stroke);
    }

    [[nodiscard]] Status click_raw(std::uint16_t vk) override {
        const auto keysym = keysym_of_vk(vk);
        const auto stroke = keysym ? m_keyboard->find(*keysym) : std::nullopt;
        if (!stroke) {
            return fail(fmt::format("No key for the virtual-key code 0x{:02X}", vk));
        }
        // The key alone: whatever the keyboard holds (Control for a paste) still applies.
        return m_keyboard->tap(KeyStroke{stroke->evdev, 0});
    }

    std::optional<std::string> shared_keyboard() const override { return std::nullopt; }

    [[nodiscard]] Status follow_focus() override {
        // The input method's state of now, so this output knows whether text goes as text.
        // The second round trip lets the compositor first handle what the focused client
        // sent before our first one (the text input it enabled when it got the focus).
        if (Status synced = m_connection->sync(); !synced) {
            return synced;
        }
        return m_connection->sync();
    }

    [[nodiscard]] Status release_held_keys() override {
        std::string stuck;
        for (std::uint32_t evdev : std::set<std::uint32_t>(m_keyboard->held())) {
            if (Status released = m_keyboard->release(evdev); !released) {
                stuck += (stuck.empty() ? "" : ", ") + std::to_string(evdev);
            }
        }
        if (!stuck.empty()) {
            return fail("Keys left down: " + stuck);
        }
        return {};
    }

private:
    std::unique_ptr<Connection> m_connection;
    std::unique_ptr<InputMethod> m_method; // null when the compositor has none
    std::unique_ptr<VirtualKeyboard> m_keyboard;
};

} // namespace

Result<std::unique_ptr<KeySimulator>> create_wlr_key_simulator(WlrKeySimulatorOptions options) {
    auto connection = Connection::open(options.display);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    // Made before the dispatch thread: its first state comes at once.
    auto method = InputMethod::create(**connection);
    if (Status started = (*connection)->start_dispatch(); !started) {
        return std::unexpected(started.error());
    }
    auto keyboard = VirtualKeyboard::create(**connection);
    if (!keyboard) {
        return std::unexpected(keyboard.error());
    }
    return std::make_unique<WlrKeySimulator>(
        std::move(*connection), method ? std::move(*method) : nullptr, std::move(*keyboard));
}

} // namespace quorvel::platform
