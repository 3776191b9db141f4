// The keyboard hook and the key simulator on a real X server: a private Xvfb, keys
// injected by keycode with XTest, and a focused GTK window that must still receive them
// and must end up holding exactly the typed or pasted text.
#include "src/dictation/dictation_output.h"
#include "src/dictation/push_to_talk.h"

#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/log/log.h"
#include "tests/support/common/spawned_threads.h"
#include "tests/support/x11/gtk_test_main.h"
#include "tests/support/x11/input_devices.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/keyboard_layout.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
// Xlib names a macro Status; ours is the type.
#undef Status

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::KeyInjector;
using test::TargetWindow;

const test::XvfbServer* SERVER = nullptr;

const std::string& display() {
    return SERVER->display();
}

constexpr unsigned KC_LCTRL = 37;
constexpr unsigned KC_A = 38;
constexpr unsigned KC_C = 54;
constexpr unsigned KC_LALT = 64;
constexpr unsigned KC_F10 = 76;
constexpr unsigned KC_RCTRL = 105;
constexpr unsigned KC_RALT = 108;

struct KeyEvent {
    std::uint32_t vk;
    std::uintptr_t message;
    bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& e, std::ostream* os) {
    *os << std::hex << "{vk 0x" << e.vk << ", msg 0x" << e.message << "}";
}

// The raw hook on its own thread, recording what the procedure is given. Like the
// program's, it ignores the program's own typing keyboard.
class HookThread {
public:
    HookThread()
        : m_hook(platform::create_x11_keyboard_hook(display(), platform::OWN_KEYBOARD_NAME)) {
        m_thread = std::thread([this] {
            const platform::HookHandle handle =
                m_hook->set_windows_hook_ex([this](int code, std::uintptr_t w, std::intptr_t l) {
                    const auto* info = reinterpret_cast<const platform::KbdLlHookStruct*>(l);
                    {
                        std::lock_guard lock(m_mutex);
                        m_events.push_back({info->vkCode, w});
                    }
                    m_cv.notify_all();
                    return m_hook->call_next_hook_ex(m_handle, code, w, l);
                });
            {
                std::lock_guard lock(m_mutex);
                m_handle = handle;
                m_installed = true;
            }
            m_cv.notify_all();
            if (handle != 0) {
                while (m_hook->get_message() > 0) {
                }
            }
        });
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_installed; });
    }
    ~HookThread() {
        m_hook->post_quit();
        m_thread.join();
    }

    bool installed() {
        std::lock_guard lock(m_mutex);
        return m_handle != 0;
    }
    bool wait_count(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_events.size() >= n; });
    }
    std::vector<KeyEvent> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    platform::KeyboardHook& hook() { return *m_hook; }

private:
    std::unique_ptr<platform::KeyboardHook> m_hook;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    platform::HookHandle m_handle = 0;
    bool m_installed = false;
    std::vector<KeyEvent> m_events;
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(X11KeyboardHook, NamesKeysByVirtualKeyWhileTheyStillReachTheFocusedWindow) {
    TargetWindow window(TargetWindow::Kind::TextView);
    ASSERT_TRUE(window.show_and_focus());
    HookThread hook;
    ASSERT_TRUE(hook.installed());
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector) << injector.error().text();

    using platform::WM_KEYDOWN;
    using platform::WM_KEYUP;
    using platform::WM_SYSKEYDOWN;
    using platform::WM_SYSKEYUP;
    injector->tap(KC_RCTRL);
    injector->tap(KC_RALT);
    injector->tap(KC_A);
    injector->press(KC_LCTRL);
    injector->tap(KC_A);
    injector->release(KC_LCTRL);
    injector->press(KC_LALT);
    injector->tap(KC_C);
    injector->release(KC_LALT);
    injector->tap(KC_F10);
    const std::vector<KeyEvent> expected = {
        {0xA3, WM_KEYDOWN},  {0xA3, WM_KEYUP},    {0xA5, WM_SYSKEYDOWN}, {0xA5, WM_SYSKEYUP},
        {0x41, WM_KEYDOWN},  {0x41, WM_KEYUP},    {0xA2, WM_KEYDOWN},    {0x41, WM_KEYDOWN},
        {0x41, WM_KEYUP},    {0xA2, WM_KEYUP},    {0xA4, WM_SYSKEYDOWN}, {0x43, WM_SYSKEYDOWN},
        {0x43, WM_SYSKEYUP}, {0xA4, WM_SYSKEYUP}, {0x79, WM_SYSKEYDOWN}, {0x79, WM_SYSKEYUP}};
    ASSERT_TRUE(hook.wait_count(expected.size()));
    EXPECT_EQ(hook.events(), expected);

    // No grab: the window got the keys too.
    ASSERT_TRUE(TargetWindow::run_until(
        [&] {
            auto keys = window.keys_seen();
            return contains(keys, "Control_R") && contains(keys, "F10") &&
                   (contains(keys, "Alt_R") || contains(keys, "ISO_Level3_Shift"));
        },
        5s));
    EXPECT_TRUE(contains(window.keys_seen(), "a"));
}

TEST(X11KeyboardHook, AsyncKeyStateFollowsTheKeys) {
    HookThread hook;
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    platform::KeyboardHook& h = hook.hook();
    auto down = [&](std::uint32_t vk) {
        return h.get_async_key_state(static_cast<int>(vk)) < 0;
    };

    EXPECT_FALSE(down(platform::VK_RCONTROL));
    injector->press(KC_RCTRL);
    EXPECT_TRUE(down(platform::VK_RCONTROL));
    EXPECT_TRUE(down(platform::VK_CONTROL));
    EXPECT_FALSE(down(platform::VK_LCONTROL));
    EXPECT_FALSE(down(platform::VK_MENU));
    injector->press(KC_RALT);
    EXPECT_TRUE(down(platform::VK_RMENU));
    EXPECT_TRUE(down(platform::VK_MENU));
    injector->release(KC_RALT);
    injector->release(KC_RCTRL);
    EXPECT_FALSE(down(platform::VK_RCONTROL));
    EXPECT_FALSE(down(platform::VK_CONTROL));
    EXPECT_FALSE(down(platform::VK_RMENU));
    injector->press(KC_LCTRL);
    EXPECT_TRUE(down(platform::VK_CONTROL));
    EXPECT_FALSE(down(platform::VK_RCONTROL));
    injector->release(KC_LCTRL);
}

class Signals {
public:
    void add(std::string s) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(s));
        m_cv.notify_all();
    }
    bool wait_count(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_events.size() >= n; });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
};

class LogLines {
public:
    LogLines()
        : m_observer([this](log::Level, std::string_view, std::string_view msg) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(msg);
            m_cv.notify_all();
        }) {}
    bool wait_for(const std::string& line) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] {
            return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
        });
    }
    bool has(const std::string& line) {
        std::lock_guard lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_lines;
    log::ScopedObserver m_observer;
};

TEST(X11PushToTalk, RightCtrlPressAndReleaseWithPollTakeover) {
    LogLines log;
    Signals signals;
    std::shared_ptr<platform::KeyboardHook> hook = platform::create_x11_keyboard_hook(display());
    std::weak_ptr<platform::KeyboardHook> hook_alive = hook;
    {
        auto hotkey = PushToTalkKey::create(hook);
        hotkey->set_ptt_key("RightCtrl");
        hotkey->register_ptt_callbacks([&] { signals.add("press"); },
                                       [&] { signals.add("release"); });
    }
    ASSERT_TRUE(log.wait_for("Native PTT hotkey started (Right Ctrl)"));
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);

    injector->press(KC_RCTRL);
    ASSERT_TRUE(signals.wait_count(1));
    injector->release(KC_RCTRL);
    ASSERT_TRUE(signals.wait_count(2));

    // A key typed during the hold: the hook leaves the release to the poll.
    injector->press(KC_RCTRL);
    ASSERT_TRUE(signals.wait_count(3));
    injector->tap(KC_C);
    injector->release(KC_RCTRL);
    ASSERT_TRUE(signals.wait_count(4));
    EXPECT_EQ(signals.events(), (std::vector<std::string>{"press", "release", "press", "release"}));
    EXPECT_TRUE(log.wait_for(
        "[PTT] HOOK: RCtrl UP skipped (OTHER_KEY=true, paused=false), deferring to POLL"));
    EXPECT_TRUE(log.has("[PTT] POLL takeover: calling ON_RELEASE (HOOK missed WM_KEYUP)"));

    // The hook thread and the polls end; the display connections close with the hook.
    hook->post_quit();
    hook.reset();
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!hook_alive.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(hook_alive.expired());
}

int empty_keycodes() {
    Display* d = XOpenDisplay(display().c_str());
    int min_kc = 0;
    int max_kc = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    int empty = 0;
    for (int kc = 0; kc <= max_kc - min_kc; ++kc) {
        bool any = false;
        for (int i = 0; i < per; ++i) {
            any = any || syms[kc * per + i] != NoSymbol;
        }
        empty += any ? 0 : 1;
    }
    XFree(syms);
    XCloseDisplay(d);
    return empty;
}

// A host whose key simulator is XTest on the test display, whose clipboard is this
// process's GTK clipboard and whose output threads come from `spawn_thread` (empty: detached
// ones).
TextOutputHost x11_host(std::shared_ptr<KeySimulatorState> state,
                        test::SpawnedThreads::Port spawn_thread = {}) {
    TextOutputHost host;
    host.spawn_thread = std::move(spawn_thread);
    host.find_key_simulator = [state] {
        return state;
    };
    host.register_key_simulator = [](std::shared_ptr<KeySimulatorState>) {
    };
    host.write_clipboard = [](std::string text) {
        TargetWindow::on_main_thread([text] { TargetWindow::set_clipboard(text); });
    };
    return host;
}

// XTest on the test display, through a keyboard of its own unless `own_keyboard` is false.
std::shared_ptr<KeySimulatorState> x11_simulator(bool own_keyboard = true) {
    platform::X11KeySimulatorOptions options;
    options.display_name = display();
    options.own_keyboard = own_keyboard;
    auto sim = platform::create_x11_key_simulator(options);
    EXPECT_TRUE(sim) << sim.error().text();
    return sim ? std::make_shared<KeySimulatorState>(std::move(*sim)) : nullptr;
}

// Types `text` on a thread while the main loop runs, until `window` holds `expected`.
bool type_and_wait(std::shared_ptr<KeySimulatorState> state, TargetWindow& window,
                   const std::string& text, const std::string& expected,
                   TextOutputTiming timing = {}) {
    std::atomic<bool> done{false};
    Result<Delivery> typed;
    std::thread typist([&] {
        typed = type_text(x11_host(state), text, timing);
        done = true;
    });
    const bool arrived =
        TargetWindow::run_until([&] { return done && window.text() == expected; }, 30s);
    typist.join();
    EXPECT_TRUE(typed) << (typed ? "" : typed.error().text());
    return arrived;
}

// The same typing through a keyboard of its own and through the core keyboard.
class X11Typing : public ::testing::TestWithParam<bool> {
protected:
    bool own_keyboard() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Keyboards, X11Typing, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnKeyboard" : "CoreKeyboard";
                         });

TEST_P(X11Typing, TextArrivesExactlyAndTheKeymapIsRestored) {
    TargetWindow window(TargetWindow::Kind::TextView);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator(own_keyboard());
    ASSERT_TRUE(state);
    const int empty_before = empty_keycodes();
    ASSERT_GT(empty_before, 0);

    const std::string text = "Hello, wörld 中文\tx";
    std::atomic<bool> done{false};
    Result<Delivery> typed;
    std::thread typist([&] {
        typed = type_text(x11_host(state), text);
        if (typed) {
            std::lock_guard lock(state->mutex);
            if (Status clicked = state->simulator->click_raw(0x56); !clicked) {
                typed = std::unexpected(clicked.error());
            }
        }
        done = true;
    });
    const bool arrived =
        TargetWindow::run_until([&] { return done && window.text() == text + "v"; }, 20s);
    typist.join();
    ASSERT_TRUE(typed) << typed.error().text();
    EXPECT_TRUE(arrived) << "window holds '" << window.text() << "'";
    // The spare keycodes go back to empty shortly after the last of them was clicked.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (empty_keycodes() != empty_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(empty_keycodes(), empty_before);
}

bool caps_locked_on_server() {
    Display* d = XOpenDisplay(display().c_str());
    XkbStateRec state{};
    XkbGetState(d, XkbUseCoreKbd, &state);
    XCloseDisplay(d);
    return (state.locked_mods & LockMask) != 0;
}

// More distinct characters than the display has spare keycodes, some repeated: the
// spare keycodes are taken over one by one and every character still arrives.
TEST(X11TypeText, ManyCharactersTheLayoutLacksArriveInOrder) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    const int spares = empty_keycodes();
    std::string text;
    for (int i = 0; i < spares + 8; ++i) {
        // CJK ideographs U+4E00.. in UTF-8; every fifth one repeats the first.
        const char32_t c = i % 5 == 4 ? U'\u4E00' : static_cast<char32_t>(0x4E00 + i);
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    EXPECT_TRUE(type_and_wait(state, window, text, text))
        << "entry holds '" << window.text() << "'";
}

// The program's own output as the hook sees it: a layout key is an ordinary key (it makes
// a held push-to-talk key's release suspect), a character on a spare keycode is VK_PACKET.
TEST(X11TypeText, HookSeesLayoutKeysByCodeAndSpareKeysAsPackets) {
    HookThread hook;
    ASSERT_TRUE(hook.installed());
    auto state = x11_simulator(false);
    ASSERT_TRUE(state);
    TextOutputTiming timing;
    timing.char_delay = 0ms;
    ASSERT_TRUE(type_text(x11_host(state), "x中 ", timing));
    using platform::WM_KEYDOWN;
    using platform::WM_KEYUP;
    const std::vector<KeyEvent> expected = {{0x58, WM_KEYDOWN}, {0x58, WM_KEYUP},
                                            {0xE7, WM_KEYDOWN}, {0xE7, WM_KEYUP},
                                            {0x20, WM_KEYDOWN}, {0x20, WM_KEYUP}};
    ASSERT_TRUE(hook.wait_count(expected.size()));
    EXPECT_EQ(hook.events(), expected);
}

TEST_P(X11Typing, CapsLockDoesNotChangeTheCase) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator(own_keyboard());
    ASSERT_TRUE(state);
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    constexpr unsigned KC_CAPS_LOCK = 66;
    injector->tap(KC_CAPS_LOCK);

    const std::string text = "aB1!ü";
    const bool arrived = type_and_wait(state, window, text, text);
    const bool still_locked = caps_locked_on_server();
    injector->tap(KC_CAPS_LOCK);
    EXPECT_TRUE(still_locked);
    EXPECT_FALSE(caps_locked_on_server());
    EXPECT_TRUE(arrived) << "entry holds '" << window.text() << "'";
}

// Loads an XKB layout into the server, as setxkbmap does.
bool load_layout(const char* symbols) {
    return test::load_keyboard_layout(display(), symbols);
}

TEST_P(X11Typing, GermanLayoutUsesItsShiftAndAltGrLevels) {
    ASSERT_TRUE(load_layout("pc+de+inet(evdev)"));
    {
        TargetWindow window(TargetWindow::Kind::Entry);
        ASSERT_TRUE(window.show_and_focus());
        auto state = x11_simulator(own_keyboard());
        ASSERT_TRUE(state);
        const std::string text = "zyöÖ@€ßµ中";
        EXPECT_TRUE(type_and_wait(state, window, text, text))
            << "entry holds '" << window.text() << "'";
    }
    ASSERT_TRUE(load_layout("pc+us+inet(evdev)"));
}

// A layout loaded while a character sits on a spare keycode takes that mapping away; the
// next click of the character must map it again rather than press an empty key.
TEST(X11TypeText, LayoutChangeDropsTheSpareMappings) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    ASSERT_TRUE(type_and_wait(state, window, "中", "中"))
        << "entry holds '" << window.text() << "'";
    ASSERT_TRUE(load_layout("pc+us+inet(evdev)"));
    EXPECT_TRUE(type_and_wait(state, window, "中", "中中"))
        << "entry holds '" << window.text() << "'";
}

// Through the core keyboard, with the push-to-talk key (Right Ctrl) still held, typed keys
// would arrive as Ctrl shortcuts; the sentence waits and arrives whole once the key is up.
// A focused entry and the output queue (no sentence delay) of one dictation, with a key
// injector for the user's keys.
struct QueuedOutput {
    QueuedOutput(bool own_keyboard, bool direct_typing)
        : state(x11_simulator(own_keyboard)) {
        auto opened = KeyInjector::open(display());
        if (!state || !opened || !window.show_and_focus()) {
            return;
        }
        injector.emplace(std::move(*opened));
        TextOutputTiming timing;
        timing.sentence_delay = 0ms;
        output = TextOutput::create(x11_host(state, threads.port()), timing);
        dictation = DictationOutput::create(output, direct_typing);
    }
    [[nodiscard]] bool ready() const { return dictation != nullptr; }
    // Whether the output has put in every text it was given.
    [[nodiscard]] bool output_done() const { return threads.running() == 0; }

    TargetWindow window{TargetWindow::Kind::Entry};
    std::shared_ptr<KeySimulatorState> state;
    std::optional<KeyInjector> injector;
    // After what the output's threads use, so it joins them before that goes.
    test::SpawnedThreads threads;
    std::shared_ptr<TextOutput> output;
    std::shared_ptr<DictationOutput> dictation;
};

TEST(X11Fallback, SentenceWaitsForTheHeldPushToTalkKey) {
    QueuedOutput queued(false, true);
    ASSERT_TRUE(queued.ready());
    TargetWindow& window = queued.window;
    auto& injector = queued.injector;
    auto& dictation = queued.dictation;

    injector->press(KC_RCTRL);
    dictation->instant_paste("hello 中");
    TargetWindow::run_until([] { return false; }, 300ms);
    const std::string while_held = window.text();
    const bool still_queued = !queued.output_done();
    injector->release(KC_RCTRL);
    EXPECT_EQ(while_held, "");
    EXPECT_TRUE(still_queued);
    EXPECT_TRUE(TargetWindow::run_until([&] { return window.text() == "hello 中"; }, 20s))
        << "entry holds '" << window.text() << "'";
    ASSERT_TRUE(TargetWindow::run_until([&] { return queued.output_done(); }, 10s));
}

TEST(X11Paste, SentencesArePastedInOrderAndTheClipboardKeepsTheLast) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    test::SpawnedThreads threads;
    auto output = TextOutput::create(x11_host(state, threads.port()));
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    auto dictation = DictationOutput::create(output, false, claimed);
    claimed->store(true);
    dictation->instant_paste("first ");
    dictation->instant_paste("second");
    const bool arrived =
        TargetWindow::run_until([&] { return window.text() == "first second"; }, 20s);
    EXPECT_TRUE(arrived) << "entry holds '" << window.text() << "'";
    ASSERT_TRUE(TargetWindow::run_until([&] { return threads.running() == 0; }, 10s));
    EXPECT_EQ(TargetWindow::clipboard_text(), "second");
    // Control went up again: a plain key types a plain letter.
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    injector->tap(KC_A);
    EXPECT_TRUE(TargetWindow::run_until([&] { return window.text() == "first seconda"; }, 5s))
        << "entry holds '" << window.text() << "'";
}

// ---- typing through a keyboard of its own ----------------------------------------------

// A connection of the test's own, closed with it.
struct Connection {
    Display* d = XOpenDisplay(display().c_str());
    ~Connection() { XCloseDisplay(d); }
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// The focus follows the pointer, which rests at (50, 50): with no window manager every test
// window sits at the screen's top-left corner, so it is over the one mapped last.
void focus_follows_the_pointer_at_top_left() {
    Connection c;
    XSetInputFocus(c.d, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(c.d, False);
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    injector->move_pointer(50, 50);
}

std::vector<unsigned> keys_down(const std::string& pointer = {}) {
    return test::keys_down(display(), pointer);
}

const std::string OWN_KEYBOARD = std::string(platform::OWN_KEYBOARD_NAME) + " keyboard";
const std::string OWN_POINTER = std::string(platform::OWN_KEYBOARD_NAME) + " pointer";

// The keys the user holds down during the typing: the push-to-talk keys, and a dictation
// shortcut's modifiers.
TEST(X11OwnKeyboard, TextArrivesPlainWhileTheUserHoldsModifiers) {
    struct Row {
        const char* name;
        std::vector<unsigned> held;
    };
    const Row rows[] = {
        {"Right Ctrl", {KC_RCTRL}},
        {"Right Alt", {KC_RALT}},
        {"Ctrl+Alt", {KC_LCTRL, KC_LALT}},
    };
    const std::string text = "Hello, wörld! Add 中文 now.";
    for (const Row& row : rows) {
        TargetWindow window(TargetWindow::Kind::Entry);
        ASSERT_TRUE(window.show_and_focus());
        HookThread hook;
        ASSERT_TRUE(hook.installed());
        auto state = x11_simulator();
        ASSERT_TRUE(state);
        ASSERT_FALSE(state->simulator->shared_keyboard());
        auto injector = KeyInjector::open(display());
        ASSERT_TRUE(injector);
        for (const unsigned kc : row.held) {
            injector->press(kc);
        }
        EXPECT_TRUE(type_and_wait(state, window, text, text))
            << row.name << ": entry holds '" << window.text() << "'";
        // Only the user's keys are down, none of our own keyboard's.
        EXPECT_EQ(keys_down(), row.held) << row.name;
        EXPECT_EQ(keys_down(OWN_POINTER), std::vector<unsigned>{}) << row.name;
        for (const unsigned kc : row.held) {
            injector->release(kc);
        }
        EXPECT_EQ(keys_down(), std::vector<unsigned>{}) << row.name;
        // The hook saw the user's keys and none of the typed ones.
        ASSERT_TRUE(hook.wait_count(2 * row.held.size()));
        TargetWindow::run_until([] { return false; }, 100ms);
        EXPECT_EQ(hook.events().size(), 2 * row.held.size()) << row.name;
    }
}

// Held Right Alt made the core paste chord Ctrl+Alt+V, which pastes nothing.
TEST(X11OwnKeyboard, PasteWhileRightAltIsHeld) {
    QueuedOutput queued(true, false);
    ASSERT_TRUE(queued.ready());
    TargetWindow& window = queued.window;
    auto& injector = queued.injector;
    auto& dictation = queued.dictation;
    injector->press(KC_RALT);
    dictation->instant_paste("pasted 中文");
    EXPECT_TRUE(TargetWindow::run_until([&] { return window.text() == "pasted 中文"; }, 20s))
        << "entry holds '" << window.text() << "'";
    ASSERT_TRUE(TargetWindow::run_until([&] { return queued.output_done(); }, 10s));
    EXPECT_EQ(keys_down(OWN_POINTER), std::vector<unsigned>{});
    injector->release(KC_RALT);
}

// The text goes where the user's focus is now, also when the focus follows the pointer.
TEST(X11OwnKeyboard, EachTextGoesToTheWindowThatHasTheFocus) {
    TargetWindow first(TargetWindow::Kind::Entry);
    TargetWindow second(TargetWindow::Kind::Entry);
    ASSERT_TRUE(first.show_and_focus());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    EXPECT_TRUE(type_and_wait(state, first, "one", "one")) << first.text();
    ASSERT_TRUE(second.show_and_focus());
    EXPECT_TRUE(type_and_wait(state, second, "two", "two")) << second.text();
    EXPECT_EQ(first.text(), "one");

    // Focus follows the pointer: the window under the core pointer gets the text.
    focus_follows_the_pointer_at_top_left();
    EXPECT_TRUE(type_and_wait(state, second, "!", "two!")) << second.text();
    EXPECT_EQ(first.text(), "one");
}

// A keyboard of the program's name left behind by a crash is removed; exactly one exists
// while the simulator lives, and none after it.
TEST(X11OwnKeyboard, LeftoverIsReplacedAndTheKeyboardGoesWithTheSimulator) {
    ASSERT_TRUE(test::add_master(display(), platform::OWN_KEYBOARD_NAME));
    const std::vector<int> leftover = test::master_devices(display(), OWN_KEYBOARD);
    ASSERT_EQ(leftover.size(), 1u);
    {
        auto state = x11_simulator();
        ASSERT_TRUE(state);
        const std::vector<int> now = test::master_devices(display(), OWN_KEYBOARD);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_FALSE(test::added_by_test(display(), now[0]));
        // Its pointer shows no cursor: the user sees one pointer only.
        EXPECT_TRUE(test::cursor_hidden(display(), OWN_POINTER));
    }
    EXPECT_TRUE(test::master_devices(display(), OWN_KEYBOARD).empty());
}

// The simulator's own keyboard sent through the user's keyboard for one output (what the
// text output does when that keyboard cannot follow the focus): the user's held modifiers
// show then, the keys go through the core keyboard (the hook, which never sees the own
// keyboard's keys, sees them), arrive as typed and stay down nowhere; the next
// follow_focus types through its own keyboard again.
TEST(X11OwnKeyboard, OneOutputThroughTheUsersKeyboardThenItsOwnAgain) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    HookThread hook;
    ASSERT_TRUE(hook.installed());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    platform::KeySimulator& sim = *state->simulator;
    std::unique_lock lock(state->mutex);

    injector->press(KC_RCTRL);
    ASSERT_TRUE(sim.follow_focus());
    EXPECT_EQ(sim.held_modifiers(), 0u);
    ASSERT_TRUE(sim.type_through_user_keyboard());
    EXPECT_EQ(sim.held_modifiers(), platform::MOD_CONTROL);
    injector->release(KC_RCTRL);
    ASSERT_TRUE(hook.wait_count(2));
    EXPECT_EQ(sim.held_modifiers(), 0u);
    ASSERT_TRUE(sim.click_char(U'a'));
    ASSERT_TRUE(sim.key(platform::NamedKey::Space, platform::Direction::Click));
    ASSERT_TRUE(sim.click_char(U'中'));
    ASSERT_TRUE(sim.release_held_keys());
    lock.unlock();
    EXPECT_TRUE(TargetWindow::run_until([&] { return window.text() == "a 中"; }, 10s))
        << "entry holds '" << window.text() << "'";
    // Right Ctrl down and up, then the keys of a and of Space (the spare key of 中 is a
    // packet of its own) went through the user's keyboard.
    EXPECT_TRUE(hook.wait_count(6));
    EXPECT_EQ(keys_down(), std::vector<unsigned>{});

    lock.lock();
    injector->press(KC_RCTRL);
    ASSERT_TRUE(sim.follow_focus());
    EXPECT_EQ(sim.held_modifiers(), 0u);
    ASSERT_TRUE(sim.click_char(U'b'));
    ASSERT_TRUE(sim.release_held_keys());
    lock.unlock();
    EXPECT_TRUE(TargetWindow::run_until([&] { return window.text() == "a 中b"; }, 10s))
        << "entry holds '" << window.text() << "'";
    injector->release(KC_RCTRL);
    EXPECT_EQ(keys_down(), std::vector<unsigned>{});
    EXPECT_EQ(keys_down(OWN_POINTER), std::vector<unsigned>{});
}

// ---- never into a window of the program's own ----------------------------------------

bool holds(const std::vector<std::uint64_t>& windows, std::uint64_t id) {
    return std::find(windows.begin(), windows.end(), id) != windows.end();
}

// The windows a key would reach: the focused window and what holds it or, while the focus
// follows the pointer, what lies under the pointer.
TEST(X11FocusWindows, NameTheFocusedWindowOrTheOneUnderThePointer) {
    TargetWindow first(TargetWindow::Kind::Entry);
    TargetWindow second(TargetWindow::Kind::Entry);
    ASSERT_TRUE(first.show_and_focus());
    ASSERT_TRUE(second.show_and_focus());
    auto state = x11_simulator();
    ASSERT_TRUE(state);
    auto focus_windows = [&] {
        std::lock_guard lock(state->mutex);
        return state->simulator->focus_windows();
    };
    std::vector<std::uint64_t> windows = focus_windows();
    EXPECT_TRUE(holds(windows, second.x11_id()));
    EXPECT_FALSE(holds(windows, first.x11_id()));
    ASSERT_TRUE(first.show_and_focus());
    windows = focus_windows();
    EXPECT_TRUE(holds(windows, first.x11_id()));
    EXPECT_FALSE(holds(windows, second.x11_id()));

    focus_follows_the_pointer_at_top_left();
    windows = focus_windows();
    EXPECT_TRUE(holds(windows, second.x11_id()));
    EXPECT_FALSE(holds(windows, first.x11_id()));
}

// With the focus in a window the output counts as the program's own, nothing is typed or
// pasted into it, through either keyboard; the same output then reaches another window.
TEST_P(X11Typing, NothingGoesIntoAWindowOfTheProgramsOwn) {
    TargetWindow ours(TargetWindow::Kind::Entry);
    ASSERT_TRUE(ours.show_and_focus());
    auto state = x11_simulator(own_keyboard());
    ASSERT_TRUE(state);
    TextOutputHost host = x11_host(state);
    host.own_window = [id = ours.x11_id()](
                          const std::vector<std::uint64_t>& windows) -> std::optional<std::string> {
        return holds(windows, id) ? std::optional<std::string>("main") : std::nullopt;
    };
    TargetWindow::set_clipboard("pasted");
    LogLines log;
    std::atomic<bool> done{false};
    Result<Delivery> typed;
    Result<Delivery> pasted;
    std::thread output([&] {
        typed = type_text(host, "a b");
        pasted = simulate_paste(host, "pasted");
        done = true;
    });
    TargetWindow::run_until([&] { return done.load(); }, 10s);
    output.join();
    ASSERT_TRUE(typed && pasted);
    EXPECT_EQ(*typed, Delivery::SkippedOwnWindow);
    EXPECT_EQ(*pasted, Delivery::SkippedOwnWindow);
    TargetWindow::run_until([] { return false; }, 300ms);
    EXPECT_EQ(ours.text(), "");
    EXPECT_TRUE(log.has("Typing skipped: the keyboard focus is in the program's own window "
                        "`main`: a b"));
    EXPECT_TRUE(log.has("Paste skipped: the keyboard focus is in the program's own window "
                        "`main`: pasted"));

    TargetWindow other(TargetWindow::Kind::Entry);
    ASSERT_TRUE(other.show_and_focus());
    done = false;
    std::thread again([&] {
        typed = type_text(host, "a b");
        pasted = simulate_paste(host, "pasted");
        done = true;
    });
    const bool arrived =
        TargetWindow::run_until([&] { return done && other.text() == "a bpasted"; }, 20s);
    again.join();
    EXPECT_TRUE(arrived) << "entry holds '" << other.text() << "'";
    ASSERT_TRUE(typed && pasted);
    EXPECT_EQ(*typed, Delivery::Delivered);
    EXPECT_EQ(*pasted, Delivery::Delivered);
    EXPECT_EQ(ours.text(), "");
}

// ---- typing through the core keyboard (no keyboard of its own) -----------------------

TEST(X11Fallback, TurnedOffItSaysWhyAndAddsNoKeyboard) {
    LogLines log;
    auto state = x11_simulator(false);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->simulator->shared_keyboard(),
              std::optional<std::string>("a keyboard of our own is turned off"));
    EXPECT_TRUE(log.has("Live typing is off (a keyboard of our own is turned off): output "
                        "waits while modifier keys are held"));
    EXPECT_TRUE(test::master_devices(display(), OWN_KEYBOARD).empty());
}

// The user presses Ctrl in the middle of a text (the next push-to-talk press while a
// backlog is typed): the text stops before the next character, so no character becomes a
// Ctrl shortcut (Ctrl+A would select the text for the next one to replace), and the rest
// follows once Ctrl is up.
TEST(X11Fallback, ModifierPressedInTheMiddleOfATextHoldsTheRestBack) {
    TargetWindow window(TargetWindow::Kind::Entry);
    ASSERT_TRUE(window.show_and_focus());
    auto state = x11_simulator(false);
    ASSERT_TRUE(state);
    auto injector = KeyInjector::open(display());
    ASSERT_TRUE(injector);
    TextOutputTiming timing;
    int chars = 0;
    int polls = 0;
    timing.sleep = [&](std::chrono::milliseconds d) {
        if (d == timing.char_delay && ++chars == 3) {
            injector->press(KC_LCTRL);
        }
        if (d == timing.modifier_poll && ++polls == 5) {
            injector->release(KC_LCTRL);
        }
        std::this_thread::sleep_for(d);
    };
    const std::string text = "abcaxvz";
    EXPECT_TRUE(type_and_wait(state, window, text, text, timing))
        << "entry holds '" << window.text() << "'";
    EXPECT_GE(polls, 5);
    EXPECT_EQ(keys_down(), std::vector<unsigned>{});
}

} // namespace
} // namespace quorvel

// Fontconfig keeps its font cache for the life of the process, which GTK's text widgets
// fill; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
// GLib, GIO and fontconfig synchronise their worker threads in ways the race detector
// cannot see (they are not built for it); races inside them are not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libfontconfig.so\nrace:libglib-2.0.so\nrace:libgio-2.0.so\n"
           "race:libgobject-2.0.so\nrace:libgtk-3.so\nrace:libgdk-3.so\n"
           "race:libpango-1.0.so\nrace:libpangoft2-1.0.so\n";
}

int main(int argc, char** argv) {
    quorvel::test::GtkTestOptions options;
    options.home_prefix = "quorvel-x11-keys";
    options.run = [](const quorvel::test::GtkTestDesktop& desktop) {
        quorvel::SERVER = &desktop.xvfb;
        const int result = RUN_ALL_TESTS();
        quorvel::SERVER = nullptr;
        return result;
    };
    return quorvel::test::run_gtk_tests(argc, argv, options);
}
