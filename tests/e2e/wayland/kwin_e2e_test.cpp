// The real program on a headless KWin of the test's own, as on a user's Plasma session: KWin
// gives fake input only to the program whose desktop file asks for it, and the program
// finds that out itself. Right Ctrl held through KWin's own fake input, a tone in the
// microphone, and the service's sentences put into a native Wayland GTK entry at the
// release (KWin ends a held shortcut at the next key, so nothing is typed while it is
// held), exactly and without a Ctrl shortcut; the entry keeps the focus; a quit leaves
// kglobalaccel no component of the program's, after a crash too. A copy of the program that
// KWin does not trust runs through XWayland and says so.
#include "platform/keyboard_hook/keyboard_hook_kwin.h"
#include "shell/global_shortcut.h"
#include "tests/e2e/wayland/wayland_dictation.h"
#include "tests/support/kwin/entry_target.h"
#include "tests/support/kwin/global_accel.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/kwin/user_keyboard.h"
#include "tests/support/x11/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

constexpr unsigned GDK_CONTROL_MASK_BIT = 1u << 2;
// Where the program's global shortcuts (dictation, Escape, web page) live on KWin.
const std::string SHORTCUT_COMPONENT = shell::KwinShortcutOptions{}.component;

// One KWin, which trusts the e2e program by its desktop file, for the whole test program.
struct KwinDesktop {
    std::optional<TempHome> home;
    std::optional<KwinSession> session;
    std::unique_ptr<UserKeyboard> keyboard;
    std::unique_ptr<WaylandDictationDesktop> desktop;
};
KwinDesktop* KWIN = nullptr;

// A desktop file named `id` for the program at `executable` that asks for fake input, as
// `make install` writes the program's, where the session started on `work_dir` finds it.
void install_desktop_file(const std::filesystem::path& work_dir, const std::string& id,
                          const std::filesystem::path& executable) {
    const auto applications = KwinSession::applications_dir(work_dir);
    std::filesystem::create_directories(applications);
    std::ofstream(applications / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << executable.string()
        << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
}

class KwinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        KWIN = new KwinDesktop();
        KWIN->home.emplace("quorvel-kwin-e2e");
        // The program, and this test, whose user's keyboard is KWin's fake input too.
        install_desktop_file(KWIN->home->path(), "com.quorvel.app", QUORVEL_BINARY);
        install_desktop_file(KWIN->home->path(), "com.quorvel.kwin-e2e",
                             std::filesystem::read_symlink("/proc/self/exe"));
        auto session = KwinSession::start(KWIN->home->path(),
                                          {.trust_every_client = false, .keyboard_layout = {}});
        ASSERT_TRUE(session) << session.error().text();
        KWIN->session.emplace(std::move(*session));
        auto keyboard = UserKeyboard::open(KWIN->session->socket());
        ASSERT_TRUE(keyboard) << keyboard.error().text();
        KWIN->keyboard = std::move(*keyboard);
        const std::filesystem::path socket = KWIN->home->runtime_dir() / KWIN->session->socket();
        auto desktop = WaylandDictationDesktop::start(KWIN->session->bus_address(),
                                                      {{"WAYLAND_DISPLAY", socket.string()}});
        ASSERT_TRUE(desktop) << desktop.error().text();
        KWIN->desktop = std::move(*desktop);
    }
    void TearDown() override {
        delete KWIN;
        KWIN = nullptr;
    }
};

const auto* const ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new KwinEnvironment);

class KwinDictation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(KWIN && KWIN->desktop) << "the KWin desktop did not start";
    }
    void TearDown() override { desktop().stop_tone(); }

    static WaylandDictationDesktop& desktop() { return *KWIN->desktop; }
    static const KwinSession& session() { return *KWIN->session; }
    static UserKeyboard& user() { return *KWIN->keyboard; }
    static std::vector<std::string> component() {
        return component_actions(session().bus_address(), platform::KWIN_SHORTCUT_COMPONENT);
    }
    // The actions of the program's global shortcuts, named by each shortcut's text, sorted.
    static std::vector<std::string> shortcuts() {
        std::vector<std::string> names =
            component_actions(session().bus_address(), SHORTCUT_COMPONENT);
        std::ranges::sort(names);
        return names;
    }

    // One dictation into a new entry: the `held` keys (Right Ctrl by default) pressed in
    // order and held for 4 s with the tone playing, then released in reverse. The first
    // sentence arrives while they are held and waits; both go in after the release.
    std::optional<EntryTarget>
    dictate(Program& quorvel, const std::vector<std::uint32_t>& held = {EV_RIGHTCTRL},
            const std::string& started = "Native PTT hotkey started (Right Ctrl)") {
        EXPECT_TRUE(quorvel.wait_log(started)) << quorvel.diagnostics();
        auto entry = EntryTarget::start(session(), m_dir.path());
        EXPECT_TRUE(entry) << entry.error().text();
        if (!entry) {
            return std::nullopt;
        }
        desktop().play_tone();
        const auto pressed_at = std::chrono::steady_clock::now();
        for (const std::uint32_t k : held) {
            EXPECT_TRUE(user().press(k));
        }
        EXPECT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
        EXPECT_TRUE(quorvel.wait_log("Output waits for held modifier keys to be released", 4s))
            << quorvel.diagnostics();
        std::this_thread::sleep_until(pressed_at + 4s);
        EXPECT_EQ(entry->text(), "");
        for (auto k = held.rbegin(); k != held.rend(); ++k) {
            EXPECT_TRUE(user().release(*k));
        }
        EXPECT_TRUE(entry->wait_text(FIRST + SECOND, 30s))
            << "entry holds \"" << entry->text() << "\"\n"
            << quorvel.diagnostics();
        EXPECT_TRUE(quorvel.wait_log("done: " + SECOND)) << quorvel.diagnostics();
        EXPECT_EQ(entry->text(), FIRST + SECOND);
        // Our own Ctrl+V fires the Ctrl bindings too: it never counts as a press of the
        // user's, so no second recording follows.
        EXPECT_EQ(count_of(quorvel.log(), "Recording started"), 1) << quorvel.diagnostics();
        // The entry kept the focus through the dictation: the overlay never took it.
        EXPECT_EQ(entry->focus_losses(), 0);
        return std::move(*entry);
    }

    // The names of the keys the entry got with Ctrl held.
    static std::vector<std::string> keys_with_ctrl(const EntryTarget& entry) {
        std::vector<std::string> names;
        for (const EntryWindow::Key& k : entry.keys()) {
            if ((k.state & GDK_CONTROL_MASK_BIT) != 0) {
                names.push_back(k.name);
            }
        }
        return names;
    }

    TempDir m_dir{"quorvel-kwin-e2e-test"};
};

// Characters the keymap has are typed, the others pasted: the only keys with Ctrl are the
// program's own paste chords.
TEST_F(KwinDictation, HeldRightCtrlPutsEachSentenceInExactlyAtTheRelease) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop());
    ASSERT_TRUE(quorvel.wait_log("Desktop session: KWin")) << quorvel.diagnostics();
    auto entry = dictate(quorvel);
    ASSERT_TRUE(entry);
    const std::vector<std::string> with_ctrl = keys_with_ctrl(*entry);
    EXPECT_FALSE(with_ctrl.empty());
    EXPECT_EQ(with_ctrl, std::vector<std::string>(with_ctrl.size(), "v"));
    EXPECT_FALSE(quorvel.logged("reach only X11 applications")) << quorvel.diagnostics();
}

TEST_F(KwinDictation, PasteModePastesEachSentenceAtTheRelease) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop(), R"({"ptt_key": "RightCtrl", "direct_typing": false})");
    auto entry = dictate(quorvel);
    ASSERT_TRUE(entry);
    EXPECT_EQ(keys_with_ctrl(*entry), (std::vector<std::string>{"v", "v"}));
}

// The dictation shortcut is a kglobalaccel action of its own: held, it records; released,
// it stops, and the sentences go in as with the push-to-talk key. It has no Ctrl: KWin
// tells no Ctrl key from the other, so a Ctrl would start the push-to-talk key's dictation.
TEST_F(KwinDictation, HeldDictationShortcutPutsEachSentenceInAtTheRelease) {
    ASSERT_TRUE(desktop().serve_two_sentences());
    Program quorvel(desktop(), R"({"shortcut": "Alt+Shift+D"})");
    auto entry = dictate(quorvel, {EV_LEFTALT, EV_LEFTSHIFT, EV_D},
                         "Quorvel started. Shortcut: Alt+Shift+D");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(quorvel.logged("Shortcut released: stop recording")) << quorvel.diagnostics();
    // KWin kept the bound D from the entry, and the text came with no Alt letter in it.
    for (const EntryWindow::Key& k : entry->keys()) {
        EXPECT_NE(k.name, "d") << quorvel.diagnostics();
    }
    EXPECT_EQ(keys_with_ctrl(*entry), std::vector<std::string>(keys_with_ctrl(*entry).size(), "v"));
}

// A run killed outright leaves its components; the next start replaces them, and its quit
// removes them: the keys are the user's again.
TEST_F(KwinDictation, QuitLeavesNoComponentAfterACrashedRunToo) {
    const std::string SETTINGS = R"({"ptt_key": "RightCtrl", "shortcut": "CmdOrCtrl+Alt+D"})";
    // The dictation shortcut's and the web page's (the default one), named as KWin shows them.
    const std::vector<std::string> SHORTCUT_ACTIONS{"Ctrl+Alt+D", "Ctrl+Shift+B"};
    {
        Program crashed(desktop(), SETTINGS);
        ASSERT_TRUE(crashed.wait_log("Quorvel started. Shortcut: CmdOrCtrl+Alt+D"))
            << crashed.diagnostics();
        ASSERT_TRUE(crashed.stop_with(SIGKILL).has_value());
    }
    EXPECT_EQ(component(), std::vector<std::string>{platform::KWIN_SHORTCUT_ACTION});
    EXPECT_EQ(shortcuts(), SHORTCUT_ACTIONS);
    Program quorvel(desktop(), SETTINGS);
    ASSERT_TRUE(quorvel.wait_log("Quorvel started. Shortcut: CmdOrCtrl+Alt+D"))
        << quorvel.diagnostics();
    EXPECT_EQ(component(), std::vector<std::string>{platform::KWIN_SHORTCUT_ACTION});
    EXPECT_EQ(shortcuts(), SHORTCUT_ACTIONS);
    const std::optional<int> status = quorvel.stop_with(SIGTERM);
    ASSERT_TRUE(status.has_value()) << quorvel.diagnostics();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << quorvel.diagnostics();
    EXPECT_EQ(component(), std::vector<std::string>{});
    EXPECT_EQ(shortcuts(), std::vector<std::string>{});
}

// The same program from a path no desktop file names gets no fake input from KWin: it runs
// on the X server (XWayland on a user's desktop), and says once what that means.
TEST_F(KwinDictation, UntrustedProgramFallsBackToX11AndSaysSo) {
    const std::filesystem::path copy = m_dir.path() / "untrusted" / "quorvel";
    std::filesystem::create_directories(copy.parent_path());
    std::error_code linked;
    std::filesystem::create_hard_link(QUORVEL_BINARY, copy, linked);
    if (linked) {
        std::filesystem::copy_file(QUORVEL_BINARY, copy);
    }
    auto x = XvfbServer::start();
    ASSERT_TRUE(x) << x.error().text();
    Program quorvel(desktop(), R"({"ptt_key": "RightCtrl"})", {}, {{"DISPLAY", x->display()}},
                    copy.string());
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    EXPECT_TRUE(quorvel.wait_log("Desktop session: XWayland")) << quorvel.diagnostics();
    EXPECT_EQ(
        count_of(quorvel.log(),
                 "[quorvel_lib][WARN] Push-to-talk and typing reach only X11 applications on this "
                 "desktop: KWin offers this program no fake keyboard input"),
        1)
        << quorvel.diagnostics();
    // The X11 key watch binds nothing in KWin.
    EXPECT_EQ(component(), std::vector<std::string>{});
    EXPECT_EQ(shortcuts(), std::vector<std::string>{});
}

} // namespace
} // namespace quorvel::test
