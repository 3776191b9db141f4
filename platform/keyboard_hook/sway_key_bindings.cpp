#include "platform/keyboard_hook/sway_key_bindings.h"

#include "platform/keys/virtual_keys.h"

#include <charconv>
#include <string_view>

namespace quorvel::platform::sway {

namespace {

constexpr std::uint32_t KEYCODE_RIGHT_CTRL = 105;
constexpr std::uint32_t KEYCODE_RIGHT_ALT = 108;

// "" is the bare key; the rest are sway's modifier names (Mod1 Alt, Mod4 Super, Mod5 the
// third level of most layouts).
constexpr std::string_view MODIFIER_VARIANTS[] = {"", "Shift", "Control", "Mod1", "Mod4", "Mod5"};

} // namespace

std::optional<std::uint32_t> keycode_for_vk(std::uint32_t vk) {
    switch (vk) {
    case VK_RCONTROL:
        return KEYCODE_RIGHT_CTRL;
    case VK_RMENU:
        return KEYCODE_RIGHT_ALT;
    default:
        return std::nullopt;
    }
}

std::uint32_t vk_for_keycode(std::uint32_t keycode) {
    switch (keycode) {
    case KEYCODE_RIGHT_CTRL:
        return VK_RCONTROL;
    case KEYCODE_RIGHT_ALT:
        return VK_RMENU;
    default:
        return 0;
    }
}

std::vector<KeyBinding> key_watch_bindings(std::uint32_t keycode) {
    std::vector<KeyBinding> bindings;
    const std::string code = std::to_string(keycode);
    for (std::string_view modifier : MODIFIER_VARIANTS) {
        const std::string combo = modifier.empty() ? code : std::string(modifier) + "+" + code;
        const std::string variant = modifier.empty() ? "bare" : std::string(modifier);
        for (const bool release : {false, true}) {
            bindings.push_back(KeyBinding{combo, true, release,
                                          code + ":" + variant + ":" + (release ? "up" : "down")});
        }
    }
    return bindings;
}

std::optional<KeyWatchEvent> key_watch_event(const std::string& tag) {
    const auto first = tag.find(':');
    const auto last = tag.rfind(':');
    if (first == std::string::npos || first == last) {
        return std::nullopt;
    }
    std::uint32_t keycode = 0;
    const auto [end, error] = std::from_chars(tag.data(), tag.data() + first, keycode);
    if (error != std::errc() || end != tag.data() + first || vk_for_keycode(keycode) == 0) {
        return std::nullopt;
    }
    const std::string_view direction = std::string_view(tag).substr(last + 1);
    if (direction != "down" && direction != "up") {
        return std::nullopt;
    }
    return KeyWatchEvent{keycode, direction == "down"};
}

} // namespace quorvel::platform::sway
