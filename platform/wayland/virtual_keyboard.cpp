#include "platform/wayland/virtual_keyboard.h"

#include "platform/wayland/protocols/virtual-keyboard-unstable-v1-client.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace quorvel::platform::wayland {

namespace {

constexpr std::uint32_t KEYMAP_FORMAT_XKB_V1 = 1;
constexpr std::uint32_t KEY_RELEASED = 0;
constexpr std::uint32_t KEY_PRESSED = 1;

std::uint32_t now_ms() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

VirtualKeyboard::VirtualKeyboard(Connection& connection, zwp_virtual_keyboard_v1* keyboard)
    : m_connection(connection)
    , m_keyboard(keyboard) {}

Result<std::unique_ptr<VirtualKeyboard>> VirtualKeyboard::create(Connection& connection,
                                                                 const std::string& layout) {
    auto* manager = connection.bind_as<zwp_virtual_keyboard_manager_v1>(
        zwp_virtual_keyboard_manager_v1_interface, 1);
    auto* seat = connection.bind_as<wl_seat>(wl_seat_interface, 1);
    if (manager == nullptr || seat == nullptr) {
        if (manager != nullptr) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        }
        if (seat != nullptr) {
            wl_seat_destroy(seat);
        }
        return fail("The Wayland compositor offers no virtual keyboard");
    }
    zwp_virtual_keyboard_v1* raw =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    // The keyboard keeps working without the two: neither has requests of its own left.
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
    wl_seat_destroy(seat);
    std::unique_ptr<VirtualKeyboard> keyboard(new VirtualKeyboard(connection, raw));

    keyboard->m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{nullptr, nullptr, layout.c_str(), nullptr, nullptr};
    keyboard->m_keymap =
        keyboard->m_context != nullptr
            ? xkb_keymap_new_from_names(keyboard->m_context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
            : nullptr;
    if (keyboard->m_keymap == nullptr) {
        return fail("Failed to compile the keymap of the layout " + layout);
    }
    keyboard->m_state = xkb_state_new(keyboard->m_keymap);
    char* text = xkb_keymap_get_as_string(keyboard->m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::string keymap(text != nullptr ? text : "");
    free(text);
    // The compositor maps size bytes, the terminating NUL included.
    const int fd =
        memory_file("quorvel-keymap", std::string_view(keymap.c_str(), keymap.size() + 1));
    if (fd < 0 || keyboard->m_state == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return fail("Failed to hand the keymap to the compositor");
    }
    zwp_virtual_keyboard_v1_keymap(raw, KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(keymap.size() + 1));
    close(fd);
    if (Status synced = connection.sync(); !synced) {
        return std::unexpected(synced.error());
    }
    return keyboard;
}

VirtualKeyboard::~VirtualKeyboard() {
    for (std::uint32_t key : std::set<std::uint32_t>(m_held)) {
        // A destructor has no one to tell that a key stayed down; the keyboard goes next.
        (void)send_key(key, false);
    }
    zwp_virtual_keyboard_v1_destroy(m_keyboard);
    m_connection.flush();
    if (m_state != nullptr) {
        xkb_state_unref(m_state);
    }
    if (m_keymap != nullptr) {
        xkb_keymap_unref(m_keymap);
    }
    if (m_context != nullptr) {
        xkb_context_unref(m_context);
    }
}

Status VirtualKeyboard::send_key(std::uint32_t evdev, bool down) {
    if (!m_connection.alive()) {
        return fail("The Wayland compositor closed the connection");
    }
    // Times only need to grow; the compositor passes them on to clients as key times.
    m_time = std::max(m_time + 1, now_ms());
    zwp_virtual_keyboard_v1_key(m_keyboard, m_time, evdev, down ? KEY_PRESSED : KEY_RELEASED);
    xkb_state_update_key(m_state, evdev + XKB_KEYCODE_OFFSET, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    send_modifiers(0);
    if (down) {
        m_held.insert(evdev);
    } else {
        m_held.erase(evdev);
    }
    if (!m_connection.flush()) {
        return fail("Failed to send a key to the Wayland compositor");
    }
    return {};
}

void VirtualKeyboard::send_modifiers(std::uint32_t extra) {
    zwp_virtual_keyboard_v1_modifiers(
        m_keyboard, xkb_state_serialize_mods(m_state, XKB_STATE_MODS_DEPRESSED) | extra,
        xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LATCHED),
        xkb_state_serialize_mods(m_state, XKB_STATE_MODS_LOCKED),
        xkb_state_serialize_layout(m_state, XKB_STATE_LAYOUT_EFFECTIVE));
}

Status VirtualKeyboard::tap(const KeyStroke& stroke) {
    if (stroke.modifiers != 0) {
        send_modifiers(stroke.modifiers);
    }
    if (Status down = send_key(stroke.evdev, true); !down) {
        return down;
    }
    if (stroke.modifiers != 0) {
        // send_key put the keyboard's own state back after the press; the release keeps
        // the stroke's modifiers so the client sees the same level on both.
        send_modifiers(stroke.modifiers);
    }
    return send_key(stroke.evdev, false);
}

Status VirtualKeyboard::press(std::uint32_t evdev) {
    return send_key(evdev, true);
}

Status VirtualKeyboard::release(std::uint32_t evdev) {
    return send_key(evdev, false);
}

std::optional<KeyStroke> VirtualKeyboard::find(std::uint32_t keysym) const {
    const xkb_keycode_t min = xkb_keymap_min_keycode(m_keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(m_keymap);
    // The lowest level first: a key that types the keysym without Shift beats one that
    // needs it.
    for (xkb_level_index_t level = 0; level < 4; ++level) {
        for (xkb_keycode_t code = std::max<xkb_keycode_t>(min, XKB_KEYCODE_OFFSET); code <= max;
             ++code) {
            if (level >= xkb_keymap_num_levels_for_key(m_keymap, code, 0)) {
                continue;
            }
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, level, &syms) != 1 ||
                syms[0] != keysym) {
                continue;
            }
            xkb_mod_mask_t masks[4] = {};
            if (xkb_keymap_key_get_mods_for_level(m_keymap, code, 0, level, masks, 4) < 1) {
                continue;
            }
            return KeyStroke{code - XKB_KEYCODE_OFFSET, masks[0]};
        }
    }
    return std::nullopt;
}

} // namespace quorvel::platform::wayland
