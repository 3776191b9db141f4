// The sway bindings that watch a push-to-talk key: pure tables, no IPC.
//
// A key is bound by its X keycode (sway's bindcode), so the binding does not depend on the
// layout (Right Alt is Alt_R on one and ISO_Level3_Shift on another). sway matches a
// binding's modifiers exactly, so each key is bound once bare and once with each modifier
// that may be held with it; every variant reports the same key. Each variant has a press
// binding (no auto-repeat) and a release binding.
#pragma once

#include "platform/sway_ipc/binding_set.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::sway {

// The X keycode sway binds for a virtual-key code: Right Ctrl 105, Right Alt 108; none for
// the keys this backend cannot watch (every other key).
[[nodiscard]] std::optional<std::uint32_t> keycode_for_vk(std::uint32_t vk);
// The virtual-key code of a keycode that keycode_for_vk gives; 0 for any other.
[[nodiscard]] std::uint32_t vk_for_keycode(std::uint32_t keycode);

// The press and release bindings of one keycode, every modifier variant.
[[nodiscard]] std::vector<KeyBinding> key_watch_bindings(std::uint32_t keycode);

struct KeyWatchEvent {
    std::uint32_t keycode = 0;
    bool down = false;
    bool operator==(const KeyWatchEvent&) const = default;
};
// The key event a binding of key_watch_bindings reports by its tag; none for another tag.
[[nodiscard]] std::optional<KeyWatchEvent> key_watch_event(const std::string& tag);

} // namespace quorvel::platform::sway
