#include "platform/key_simulator/xkb_key_index.h"

#include <memory>
#include <string>

#include <xkbcommon/xkbcommon.h>

namespace quorvel::platform::kwin {
namespace {

struct ContextUnref {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

constexpr std::uint32_t EVDEV_OFFSET = 8;

} // namespace

XkbKeyIndex XkbKeyIndex::from_text(std::string_view text) {
    XkbKeyIndex index;
    std::unique_ptr<xkb_context, ContextUnref> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) {
        return index;
    }
    const std::string keymap_text(text.substr(0, text.find('\0')));
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap(
        xkb_keymap_new_from_string(context.get(), keymap_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                   XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return index;
    }
    const xkb_mod_mask_t shift = 1u << xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    // The AltGr level is Mod5 in the keymaps xkeyboard-config writes.
    const xkb_mod_index_t mod5_index = xkb_keymap_mod_get_index(keymap.get(), "Mod5");
    const xkb_mod_mask_t level3 = mod5_index == XKB_MOD_INVALID ? 0 : 1u << mod5_index;

    for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap.get());
         kc <= xkb_keymap_max_keycode(keymap.get()); ++kc) {
        if (kc < EVDEV_OFFSET) {
            continue;
        }
        const std::uint32_t evdev = kc - EVDEV_OFFSET;
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap.get(), kc, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap.get(), kc, 0, level, &syms) != 1) {
                continue;
            }
            if (level == 0) {
                index.m_plain_keysyms.try_emplace(syms[0], evdev);
                if (syms[0] == XKB_KEY_Shift_L && index.m_shift == 0) {
                    index.m_shift = evdev;
                }
                if (syms[0] == XKB_KEY_ISO_Level3_Shift && index.m_level3 == 0) {
                    index.m_level3 = evdev;
                }
            }
            const std::uint32_t c = xkb_keysym_to_utf32(syms[0]);
            if (c == 0) {
                continue;
            }
            xkb_mod_mask_t masks[8];
            const std::size_t count =
                xkb_keymap_key_get_mods_for_level(keymap.get(), kc, 0, level, masks, 8);
            for (std::size_t i = 0; i < count; ++i) {
                if ((masks[i] & ~(shift | level3)) != 0) {
                    continue;
                }
                const KeyStroke stroke{evdev, (masks[i] & shift) != 0, (masks[i] & level3) != 0};
                auto [it, added] = index.m_chars.try_emplace(static_cast<char32_t>(c), stroke);
                // Fewer level keys win: the plain key over a keypad or a shifted twin.
                const int old_cost = it->second.shift + it->second.level3;
                if (!added && old_cost > stroke.shift + stroke.level3) {
                    it->second = stroke;
                }
                break;
            }
        }
    }
    // A level that needs AltGr is no use without the key that gives it.
    if (index.m_level3 == 0) {
        std::erase_if(index.m_chars, [](const auto& entry) { return entry.second.level3; });
    }
    return index;
}

std::optional<KeyStroke> XkbKeyIndex::find(char32_t c) const {
    const auto it = m_chars.find(c);
    return it == m_chars.end() ? std::nullopt : std::optional<KeyStroke>(it->second);
}

std::optional<std::uint32_t> XkbKeyIndex::key_of_keysym(std::uint32_t keysym) const {
    const auto it = m_plain_keysyms.find(keysym);
    return it == m_plain_keysyms.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
}

} // namespace quorvel::platform::kwin
