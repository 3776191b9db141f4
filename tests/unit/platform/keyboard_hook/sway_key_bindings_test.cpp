// The tables of the sway key watch: which keys it can bind, the bindings of one key, and the
// key event a binding's tag reports.
#include "platform/keyboard_hook/sway_key_bindings.h"
#include "platform/keys/virtual_keys.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel::platform::sway {
namespace {

TEST(SwayKeyTranslation, OnlyTheRightModifiersHaveKeycodes) {
    struct Row {
        std::uint32_t vk;
        std::optional<std::uint32_t> keycode;
    };
    const Row rows[] = {
        {VK_RCONTROL, 105},         {VK_RMENU, 108},         {VK_LCONTROL, std::nullopt},
        {VK_CONTROL, std::nullopt}, {VK_MENU, std::nullopt}, {0x56, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(keycode_for_vk(row.vk), row.keycode) << row.vk;
        if (row.keycode) {
            EXPECT_EQ(vk_for_keycode(*row.keycode), row.vk);
        }
    }
    EXPECT_EQ(vk_for_keycode(37), 0u); // Left Ctrl is never watched
}

TEST(SwayKeyBindings, EveryModifierVariantHasAPressAndARelease) {
    const std::vector<KeyBinding> bindings = key_watch_bindings(105);
    ASSERT_EQ(bindings.size(), 12u);
    std::set<std::string> tags;
    for (const KeyBinding& binding : bindings) {
        EXPECT_TRUE(binding.by_code);
        EXPECT_TRUE(binding.combo == "105" || binding.combo.ends_with("+105")) << binding.combo;
        tags.insert(binding.tag);
        const auto event = key_watch_event(binding.tag);
        ASSERT_TRUE(event) << binding.tag;
        EXPECT_EQ(*event, (KeyWatchEvent{105, !binding.release}));
    }
    EXPECT_EQ(tags.size(), bindings.size());
    EXPECT_EQ(bindings[0].bind_command("quorvel-ptt"),
              "bindcode --no-warn --no-repeat 105 nop quorvel-ptt 105:bare:down");
    EXPECT_EQ(bindings[1].bind_command("quorvel-ptt"),
              "bindcode --no-warn --release 105 nop quorvel-ptt 105:bare:up");
    EXPECT_EQ(bindings[1].unbind_command(), "unbindcode --release 105");
    EXPECT_EQ(bindings[2].unbind_command(), "unbindcode Shift+105");
}

TEST(SwayKeyBindings, TagsOfOtherBindingsReportNothing) {
    const char* rows[] = {
        "", "105", "105:bare", "37:bare:down", "105:bare:sideways", "x:bare:up", "105x:bare:up"};
    for (const char* tag : rows) {
        EXPECT_FALSE(key_watch_event(tag)) << tag;
    }
    EXPECT_EQ(key_watch_event("108:Mod4:up"), (KeyWatchEvent{108, false}));
}

} // namespace
} // namespace quorvel::platform::sway
