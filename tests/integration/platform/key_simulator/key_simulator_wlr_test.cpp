// The wlroots key simulator on a real headless sway, typing into a native Wayland GTK
// entry of another process: exact Unicode through the input method, plain keys while the
// user holds Ctrl, keys of its keymap where the field takes no input-method text, and a
// paste of what our data-control source offers.
#include "platform/key_simulator/key_simulator.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/virtual_keyboard.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/sway/injected_keys.h"
#include "tests/support/sway/sway_server.h"
#include "tests/support/wayland/entry_window.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using platform::Direction;
using platform::KeySimulator;
using platform::NamedKey;

// Types as the text output does: the named keys for tab, line feed and space, every other
// character as a character.
void type(KeySimulator& sim, std::u32string_view text) {
    ASSERT_TRUE(sim.follow_focus());
    for (char32_t c : text) {
        Status typed = c == U' '    ? sim.key(NamedKey::Space, Direction::Click)
                       : c == U'\t' ? sim.key(NamedKey::Tab, Direction::Click)
                                    : sim.click_char(c);
        ASSERT_TRUE(typed) << typed.error().text();
    }
    ASSERT_TRUE(sim.release_held_keys());
}

class WlrKeySimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto sway = test::SwayServer::start();
        ASSERT_TRUE(sway) << sway.error().text();
        m_sway = std::move(*sway);
    }

    void open_entry(const std::map<std::string, std::string>& env = {}) {
        auto entry = test::EntryWindow::start(m_sway->client_env(), m_dir.path(), env);
        ASSERT_TRUE(entry) << entry.error().text();
        m_entry = std::move(*entry);
    }

    std::unique_ptr<KeySimulator> simulator() {
        auto sim = platform::create_wlr_key_simulator({m_sway->wayland_display()});
        EXPECT_TRUE(sim) << sim.error().text();
        return sim ? std::move(*sim) : nullptr;
    }

    test::TempDir m_dir{"quorvel-wlr-keys"};
    std::unique_ptr<test::SwayServer> m_sway;
    std::unique_ptr<test::EntryWindow> m_entry;
};

TEST_F(WlrKeySimulatorTest, TypesExactUnicodeIntoAGtkEntryWithoutMovingItsFocus) {
    // The program makes its simulator once, at start: before the window the user types in.
    auto sim = simulator();
    open_entry();
    ASSERT_TRUE(sim);
    EXPECT_FALSE(sim->shared_keyboard());
    EXPECT_TRUE(sim->focus_windows().empty());
    type(*sim, U"Grüße, 東京 — ok 😀");
    EXPECT_TRUE(m_entry->wait_for_text("Grüße, 東京 — ok 😀")) << m_entry->text();
    EXPECT_EQ(m_entry->focus_losses(), 0);
}

TEST_F(WlrKeySimulatorTest, HeldUserModifiersNeverReachItsKeys) {
    auto sim = simulator();
    // Keys only, so the modifiers could reach them.
    open_entry({{"GTK_IM_MODULE", "gtk-im-context-simple"}});
    ASSERT_TRUE(sim);
    test::InjectedKeys& user = m_sway->keys();
    ASSERT_TRUE(user.press(platform::wayland::EVDEV_LEFTCTRL));
    ASSERT_TRUE(user.sync());
    type(*sim, U"a b");
    ASSERT_TRUE(user.release(platform::wayland::EVDEV_LEFTCTRL));
    EXPECT_TRUE(m_entry->wait_for_text("a b")) << m_entry->text();
    for (const test::EntryWindow::Key& key : m_entry->keys()) {
        if (key.name == "space") {
            EXPECT_EQ(key.state & 4u, 0u) << "a space with Ctrl held";
        }
    }
}

TEST_F(WlrKeySimulatorTest, AFieldWithoutInputMethodTextGetsKeysOfTheKeymap) {
    // GTK's simple input method speaks no text-input protocol: only keys reach the entry.
    auto sim = simulator();
    open_entry({{"GTK_IM_MODULE", "gtk-im-context-simple"}});
    ASSERT_TRUE(sim);
    type(*sim, U"Hello, World 42!");
    EXPECT_TRUE(m_entry->wait_for_text("Hello, World 42!")) << m_entry->text();
    EXPECT_FALSE(sim->click_char(U'東'));
}

TEST_F(WlrKeySimulatorTest, CtrlVPastesWhatTheDataControlSourceOffers) {
    open_entry();
    auto clipboard = platform::wayland::DataControlClipboard::open(m_sway->wayland_display());
    ASSERT_TRUE(clipboard) << clipboard.error().text();
    ASSERT_TRUE((*clipboard)->set_text("pasted — ✓ 日本"));
    auto sim = simulator();
    ASSERT_TRUE(sim);
    ASSERT_TRUE(sim->follow_focus());
    ASSERT_TRUE(sim->key(NamedKey::Control, Direction::Press));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sim->click_raw(0x56));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sim->key(NamedKey::Control, Direction::Release));
    EXPECT_TRUE(m_entry->wait_for_text("pasted — ✓ 日本")) << m_entry->text();
    EXPECT_GE((*clipboard)->reads(), 1u);
}

} // namespace
} // namespace quorvel
