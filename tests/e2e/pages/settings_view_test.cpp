// The settings view in the web view it runs in: every control saves the whole record at
// once, the look of selects and switches, and ShortcutInput capturing real key presses
// through the X server (US and German layouts), with the shortcuts paused meanwhile.
#include "tests/e2e/pages/main_page.h"

#include "src/data/settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quorvel::test {
namespace {

// Physical keys (X keycodes of the evdev layout), whatever the layout puts on them.
constexpr unsigned KEY_Q = 24;
constexpr unsigned KEY_Y = 29; // "z" on a German layout
constexpr unsigned KEY_K = 45;
constexpr unsigned CONTROL_L = 37;
constexpr unsigned ALT_L = 64;
constexpr unsigned ALT_R = 108; // AltGr on a German layout

const char* const NO_MODIFIER = "Shortcut must include a modifier key (Cmd/Ctrl/Alt)";
const char* const RECORDING_HINT = "Press shortcut keys...";

// Only a bound for a failing test: a menu opens as soon as the busy machine lets it.
constexpr auto MENU_DEADLINE = 20s;

// The calls that come with every save whatever the control: the page reads the stored
// record first.
std::vector<std::string> ignored_calls() {
    std::vector<std::string> ignored = POLLS;
    ignored.push_back("get_settings");
    return ignored;
}

class SettingsView : public MainPageTest {
protected:
    static void SetUpTestSuite() {
        fresh_main_page(english_settings());
        COPY = english_settings();
    }
    void SetUp() override {
        MainPageTest::SetUp();
        show_view("settings");
        native().forget_calls();
        page().eval("__t.clear();");
    }

    // The record of the one save since the last: the page's copy with `patch`; the copy
    // follows it.
    static json expect_saved(const json& patch) {
        EXPECT_TRUE(native().wait_for_calls("save_settings", 1)) << "nothing was saved";
        pump_for(200ms); // a second save would come now
        auto saves = native().calls_of("save_settings");
        EXPECT_EQ(saves.size(), 1U) << "one save for one change";
        if (saves.empty()) {
            return nullptr;
        }
        json expected = COPY;
        expected.merge_patch(patch);
        const json& sent = saves.back().args["settings"];
        EXPECT_EQ(sent, expected);
        // The native side reads what the page sends.
        auto parsed = parse_settings_argument(sent);
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
        COPY = sent;
        native().forget_calls_of("save_settings");
        return sent;
    }

    // Picks an option the way a user does: the select's menu opens on a click and the
    // arrow keys and Return choose in it.
    static void choose(const std::string& select, const std::string& value) {
        json where = page().eval("const s = __t.find(" + json(select).dump() +
                                 "); return {now: s.selectedIndex, "
                                 "to: [...s.options].findIndex((o) => o.value === " +
                                 json(value).dump() + ")};");
        ASSERT_GE(where["to"].get<int>(), 0) << value << " is not an option of " << select;
        // The last menu has gone, so the one that opens now is this select's.
        ASSERT_TRUE(pump_until([] { return PAGES->menu_state() == PageHost::MenuState::Closed; }))
            << "a menu is still open";
        page().click(select);
        // Keys sent before the menu takes the keyboard would go to the page instead.
        ASSERT_TRUE(pump_until([] { return PAGES->menu_state() == PageHost::MenuState::Open; },
                               MENU_DEADLINE))
            << "the menu of " << select << " did not open";
        const int steps = where["to"].get<int>() - where["now"].get<int>();
        for (int i = 0; i < std::abs(steps); ++i) {
            PAGES->chord({PAGES->keycode(steps > 0 ? "Down" : "Up")});
        }
        PAGES->chord({PAGES->keycode("Return")});
        ASSERT_TRUE(pump_until([] { return PAGES->menu_state() == PageHost::MenuState::Closed; },
                               MENU_DEADLINE))
            << "the menu of " << select << " did not close";
        ASSERT_TRUE(page().wait_for("__t.find(" + json(select).dump() +
                                    ").value === " + json(value).dump()));
    }

    // Presses `keys` as a chord and returns once the page has seen each of them go up, so
    // it has handled them all.
    static void press(const std::vector<unsigned>& keys) {
        const int before = page().eval("return __t.keyups();").get<int>();
        PAGES->chord(keys);
        ASSERT_TRUE(page().wait_for("__t.keyups() >= " + std::to_string(before + int(keys.size()))))
            << "the page did not get every key";
    }

    static void type(const std::string& keysyms) {
        for (char c : keysyms) {
            PAGES->chord({PAGES->keycode(std::string(1, c))});
        }
    }

    // Clicks the box and waits until it captures, the shortcuts paused first.
    static void start_capture(const std::string& box) {
        page().click(box);
        ASSERT_TRUE(
            page().wait_for("__t.find(" + json(box).dump() + ").dataset.capturing === 'true'"));
        EXPECT_EQ(native().calls_of("pause_shortcut").size(), 1U);
    }
    static bool capturing(const std::string& box) {
        return page().eval("return __t.find(" + json(box).dump() +
                           ").dataset.capturing === 'true';") == true;
    }
    // The keys went to the box only: no default action, nothing further up.
    static void expect_keys_kept(std::size_t count) {
        json keys = page().eval("await new Promise((r) => setTimeout(r, 10)); return __t.keys();");
        EXPECT_EQ(keys.size(), count) << keys.dump();
        for (const json& k : keys) {
            EXPECT_FALSE(k["reachedWindow"].get<bool>()) << k.dump();
            EXPECT_TRUE(k["defaultPrevented"].get<bool>()) << k.dump();
        }
    }
    static std::string error_below(const std::string& box) {
        json text = page().eval("const next = __t.find(" + json(box).dump() +
                                ").nextElementSibling; return next ? next.innerText : '';");
        return text.get<std::string>();
    }

    static json COPY; // the page's settings copy as the last save sent it
};

json SettingsView::COPY;

TEST_F(SettingsView, EachControlSavesTheWholeRecordAtOnce) {
    struct Case {
        const char* control;
        std::function<void()> act;
        json patch;
    };
    const std::vector<Case> cases = {
        {"server region",
         [] { choose("[aria-label=server_region]", "global"); },
         {{"server_region", "global"}}},
        {"recognition language",
         [] { choose("[aria-label=language]", "ja-jp"); },
         {{"language", "ja-jp"}}},
        {"recognition language back",
         [] { choose("[aria-label=language]", "auto"); },
         {{"language", "auto"}}},
        {"sound effects",
         [] { page().click("[aria-label=sound_enabled]"); },
         {{"sound_enabled", true}}},
        {"direct typing",
         [] { page().click("[aria-label=direct_typing]"); },
         {{"direct_typing", false}}},
        {"Right Alt",
         [] { page().click("button:text=Right Alt"); },
         {{"shortcut", ""}, {"ptt_key", "RightAlt"}}},
        {"Right Ctrl",
         [] { page().click("button:text=Right Ctrl"); },
         {{"shortcut", ""}, {"ptt_key", "RightCtrl"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        c.act();
        expect_saved(c.patch);
        EXPECT_EQ(native().names(ignored_calls()), std::vector<std::string>{});
    }
}

TEST_F(SettingsView, SwitchesAndPushToTalkButtonsShowTheirState) {
    // A switch's track and knob once its animation has ended: 40 × 20, a 16 × 16 knob
    // 2 px from the left when off, 18 px from the right edge when on. A busy page draws
    // the new state late, so the knob is read once it has come to rest where it should.
    auto knob_offset = [](const std::string& name, int expected_dx, const std::string& track_bg) {
        const std::string measure = "const track = __t.find('[aria-label=" + name +
                                    "]'); const knob = track.firstElementChild;"
                                    "const t = track.getBoundingClientRect(),"
                                    " k = knob.getBoundingClientRect();";
        (void)page().wait_for(
            "(() => {" + measure + "return k.x - t.x === " + std::to_string(expected_dx) +
            " && getComputedStyle(track).backgroundColor === '" + track_bg + "';})()");
        return page().eval(measure +
                           "return {dx: k.x - t.x, dy: k.y - t.y, tw: t.width, th: t.height,"
                           " kw: k.width, kh: k.height,"
                           " bg: getComputedStyle(track).backgroundColor};");
    };
    const bool sound_was_on = COPY["sound_enabled"].get<bool>();
    for (int round = 0; round < 2; ++round) {
        const bool on = round == 0 ? !sound_was_on : sound_was_on;
        SCOPED_TRACE(on ? "on" : "off");
        page().click("[aria-label=sound_enabled]");
        expect_saved({{"sound_enabled", on}});
        json k = knob_offset("sound_enabled", on ? 22 : 2,
                             on ? "rgb(0, 113, 227)" : "rgb(229, 229, 229)");
        EXPECT_EQ(k["tw"], 40);
        EXPECT_EQ(k["th"], 20);
        EXPECT_EQ(k["kw"], 16);
        EXPECT_EQ(k["kh"], 16);
        EXPECT_EQ(k["dy"], 2);
        EXPECT_EQ(k["dx"], on ? 22 : 2);
        EXPECT_EQ(k["bg"], on ? "rgb(0, 113, 227)" : "rgb(229, 229, 229)");
    }

    const char* const accent = "rgb(0, 113, 227)";
    const char* const secondary = "rgb(134, 134, 139)";
    page().click("button:text=Right Alt");
    expect_saved({{"shortcut", ""}, {"ptt_key", "RightAlt"}});
    EXPECT_EQ(page().style("button:text=Right Alt", "color"), accent);
    EXPECT_EQ(page().style("button:text=Right Ctrl", "color"), secondary);
    EXPECT_TRUE(shows("Hold Right Alt to start recording, release to stop"));
    EXPECT_EQ(page().text("[aria-label=shortcut]"), "Right Alt");
    page().click("button:text=Right Ctrl");
    expect_saved({{"shortcut", ""}, {"ptt_key", "RightCtrl"}});
    EXPECT_EQ(page().style("button:text=Right Alt", "color"), secondary);
    EXPECT_EQ(page().style("button:text=Right Ctrl", "color"), accent);
}

TEST_F(SettingsView, TypingTheWebAddressSavesOnEveryKeystrokeInOrder) {
    page().click("[aria-label=web_url]");
    EXPECT_TRUE(page().wait_for("document.activeElement === __t.find('[aria-label=web_url]')"));
    EXPECT_EQ(page().style("[aria-label=web_url]", "border-top-color"), "rgb(0, 113, 227)");
    PAGES->chord({PAGES->keycode("End")});
    const std::string base = COPY["web_url"].get<std::string>();
    type("abc");
    ASSERT_TRUE(native().wait_for_calls("save_settings", 3));
    pump_for(200ms);
    auto saves = native().calls_of("save_settings");
    ASSERT_EQ(saves.size(), 3U);
    for (std::size_t i = 0; i < saves.size(); ++i) {
        json expected = COPY;
        expected["web_url"] = base + std::string("abc").substr(0, i + 1);
        EXPECT_EQ(saves[i].args["settings"], expected) << "save " << i;
    }
    native().forget_calls();
    for (int i = 0; i < 3; ++i) {
        PAGES->chord({PAGES->keycode("BackSpace")});
    }
    ASSERT_TRUE(native().wait_for_calls("save_settings", 3));
    pump_for(200ms);
    COPY["web_url"] = base;
    EXPECT_EQ(native().calls_of("save_settings").back().args["settings"], COPY);
}

TEST_F(SettingsView, TheSelectsLeaveRoomForTheirTriangleTenPixelsFromTheEdge) {
    for (const std::string name : {"server_region", "language", "ui_language"}) {
        SCOPED_TRACE(name);
        const std::string select = "[aria-label=" + name + "]";
        EXPECT_EQ(page().style(select, "padding-right"), "28px");
        EXPECT_EQ(page().style(select, "appearance"), "none");
        EXPECT_EQ(page().style(select, "border-top-color"), "rgb(229, 229, 229)");

        // The triangle as drawn: #86868b, 8 px wide at its top row in a 12 × 12 image
        // whose right edge is 10 px inside the border.
        const Rect box = page().rect(select);
        Page::Pixels shot = page().pixels(box);
        ASSERT_GT(shot.width, 40);
        int rightmost = -1;
        int leftmost = shot.width;
        int top = shot.height;
        std::vector<int> darkest;
        // Inside the border, right of any text: what is not the white card is triangle.
        for (int y = 1; y + 1 < shot.height; ++y) {
            for (int x = shot.width - 40; x + 1 < shot.width; ++x) {
                const std::uint8_t* p = shot.at(x, y);
                if (p[0] < 0xe0 && p[1] < 0xe0 && p[2] < 0xe0) {
                    if (darkest.empty() ||
                        p[0] + p[1] + p[2] < darkest[0] + darkest[1] + darkest[2]) {
                        darkest.assign(p, p + 3);
                    }
                    rightmost = std::max(rightmost, x);
                    leftmost = std::min(leftmost, x);
                    top = std::min(top, y);
                }
            }
        }
        ASSERT_GE(rightmost, 0) << "no triangle drawn";
        EXPECT_EQ(darkest, (std::vector<int>{0x86, 0x86, 0x8b})) << "the triangle's colour";
        // 1 px border + 10 px + the image's own 2 px margin right of the triangle.
        EXPECT_NEAR(shot.width - 1 - rightmost, 13, 1);
        EXPECT_NEAR(rightmost - leftmost + 1, 8, 1);
        EXPECT_NEAR(top, shot.height / 2.0 - 2, 1);
        // The option's text ends left of the triangle.
        json content_right = page().eval(
            "const s = __t.find(" + json(select).dump() +
            "); const r = s.getBoundingClientRect(); const c = getComputedStyle(s);"
            "return r.right - parseFloat(c.borderRightWidth) - parseFloat(c.paddingRight) - r.x;");
        EXPECT_LE(content_right.get<double>(), leftmost) << "the text may run under the triangle";
    }
}

TEST_F(SettingsView, TheInterfaceLanguageSwitchesBeforeTheNativeSideAnswers) {
    native().script("set_ui_language", Reply::hold());
    choose("[aria-label=ui_language]", "de");
    ASSERT_TRUE(native().wait_for_calls("set_ui_language", 1));
    EXPECT_TRUE(shows("Einstellungen")) << "the page waits for the native side";
    EXPECT_EQ(native().held("set_ui_language"), 1U);
    EXPECT_EQ(native().calls_of("set_ui_language")[0].args, (json{{"language", "de"}}));
    // The native side stores the language itself: no save.
    EXPECT_EQ(native().names(ignored_calls()), std::vector<std::string>{"set_ui_language"});
    ASSERT_TRUE(native().answer_held("set_ui_language", Reply::value(nullptr)));

    native().script("set_ui_language", Reply::value(nullptr));
    choose("[aria-label=ui_language]", "en");
    EXPECT_TRUE(shows("Settings"));
    COPY["ui_language"] = "en";
}

TEST_F(SettingsView, ShortcutInputCapturesRealKeyPresses) {
    struct Case {
        const char* pressed;
        std::vector<std::string> keys; // keysyms, pressed in order
        const char* text;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Alt+K", {"Control_L", "Alt_L", "k"}, "CmdOrCtrl+Alt+K", "Ctrl Alt K"},
        // WebKitGTK reports Super as the key "Super" with no modifier flag.
        {"Super+K", {"Super_L", "k"}, "CmdOrCtrl+K", "Ctrl K"},
        {"Ctrl+Shift+B", {"Control_L", "Shift_L", "b"}, "CmdOrCtrl+Shift+B", "Ctrl Shift B"},
        // (Ctrl+Alt+F5 never reaches a page under X: the X server switches terminals.)
        {"Ctrl+Shift+F5", {"Control_L", "Shift_L", "F5"}, "CmdOrCtrl+Shift+F5", "Ctrl Shift F5"},
        {"Alt+F12", {"Alt_L", "F12"}, "Alt+F12", "Alt F12"},
        {"Right Ctrl+7", {"Control_R", "7"}, "CmdOrCtrl+7", "Ctrl 7"},
        {"Alt+Shift+Space", {"Alt_L", "Shift_L", "space"}, "Shift+Alt+Space", "Shift Alt Space"},
    };
    const std::string box = "[aria-label=shortcut]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        start_capture(box);
        EXPECT_EQ(page().text(box), RECORDING_HINT);
        page().eval("__t.clear();");
        std::vector<unsigned> codes;
        for (const std::string& k : c.keys) {
            codes.push_back(PAGES->keycode(k));
            ASSERT_NE(codes.back(), 0U) << k;
        }
        // Each modifier alone is ignored: no error shows while it is held on its own.
        page().eval("__t.watch('error', () => __t.find(" + json(box).dump() +
                    ").nextElementSibling?.innerText ?? '');");
        PAGES->chord(codes);
        expect_saved({{"shortcut", c.text}});
        EXPECT_TRUE(native().wait_for_calls("resume_shortcut", 1));
        expect_keys_kept(codes.size());
        EXPECT_EQ(page().eval("return __t.timeline('watch', 'error')"
                              ".filter((e) => e.value !== '').map((e) => e.value);"),
                  json::array());
        EXPECT_FALSE(capturing(box));
        EXPECT_TRUE(
            page().wait_for("__t.text(" + json(box).dump() + ") === " + json(c.label).dump()));
        native().forget_calls();
    }
    page().click("button:text=Reset to Default");
    expect_saved({{"shortcut", ""}});
}

TEST_F(SettingsView, KeysThatMakeNoShortcutKeepCapturingUntilTheFocusLeaves) {
    const std::string box = "[aria-label=shortcut]";
    start_capture(box);
    struct Step {
        const char* pressed;
        std::vector<unsigned> keys;
        const char* error;
    };
    const std::vector<Step> steps = {
        {"Ctrl+Numpad1", {CONTROL_L, PAGES->keycode("KP_1")}, ""}, // no key name: ignored
        {"Shift+A", {PAGES->keycode("Shift_L"), PAGES->keycode("a")}, NO_MODIFIER},
        {"Escape", {PAGES->keycode("Escape")}, NO_MODIFIER}, // no cancel: the error stays
        {"Super alone", {PAGES->keycode("Super_L")}, NO_MODIFIER},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pressed);
        press(s.keys);
        EXPECT_TRUE(capturing(box));
        EXPECT_EQ(error_below(box), s.error);
        EXPECT_EQ(page().style(box, "border-top-color"), "rgb(0, 113, 227)");
    }
    EXPECT_EQ(native().calls_of("resume_shortcut").size(), 0U);

    // A click elsewhere takes the focus away: capture ends and the shortcuts come back.
    page().click("h1");
    ASSERT_TRUE(native().wait_for_calls("resume_shortcut", 1));
    EXPECT_FALSE(capturing(box));
    EXPECT_EQ(page().text(box), "Right Ctrl");
    EXPECT_EQ(page().style(box, "border-top-color"), "rgb(255, 69, 58)"); // the error stays
    EXPECT_EQ(native().names(ignored_calls()),
              (std::vector<std::string>{"pause_shortcut", "resume_shortcut"}));
}

// The X server's layout for one test; the next finds the server's own again.
class Layout {
public:
    explicit Layout(const std::string& name) { EXPECT_TRUE(PAGES->set_layout(name)); }
    ~Layout() { EXPECT_TRUE(PAGES->set_layout("us")); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
};

TEST_F(SettingsView, AltGrOnAGermanLayoutIsNoShortcutModifier) {
    const Layout german("de");
    struct Case {
        const char* pressed;
        std::vector<unsigned> keys;
        const char* text; // "" when capture goes on
        const char* error;
    };
    const std::vector<Case> cases = {
        {"AltGr alone", {ALT_R}, "", ""},
        {"AltGr+Q (@)", {ALT_R, KEY_Q}, "", NO_MODIFIER},
        {"Ctrl+AltGr+Q", {CONTROL_L, ALT_R, KEY_Q}, "CmdOrCtrl+Q", ""},
        {"Ctrl+Alt+Q", {CONTROL_L, ALT_L, KEY_Q}, "CmdOrCtrl+Alt+Q", ""},
        {"Ctrl+Z, the key of Y", {CONTROL_L, KEY_Y}, "CmdOrCtrl+Y", ""},
        {"Super+K", {PAGES->keycode("Super_L"), KEY_K}, "CmdOrCtrl+K", ""},
    };
    const std::string box = "[aria-label=shortcut]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        if (!capturing(box)) {
            native().forget_calls();
            start_capture(box);
        }
        press(c.keys);
        if (*c.text == '\0') {
            EXPECT_TRUE(capturing(box));
            EXPECT_EQ(error_below(box), c.error);
            EXPECT_EQ(native().calls_of("save_settings").size(), 0U);
        } else {
            expect_saved({{"shortcut", c.text}});
            EXPECT_TRUE(native().wait_for_calls("resume_shortcut", 1));
        }
    }
    page().click("button:text=Reset to Default");
    expect_saved({{"shortcut", ""}});
}

TEST_F(SettingsView, TheCustomShortcutButtonCapturesIntoTheBoxWithTheFocusOnIt) {
    const std::string box = "[aria-label=shortcut]";
    page().click("button:text=Custom Shortcut");
    ASSERT_TRUE(page().wait_for("__t.find(" + json(box).dump() + ").dataset.capturing === 'true'"));
    EXPECT_TRUE(page().wait_for("document.activeElement === __t.find(" + json(box).dump() + ")"));
    EXPECT_EQ(page().style(box, "border-top-color"), "rgb(0, 113, 227)");
    PAGES->chord({CONTROL_L, PAGES->keycode("e")});
    expect_saved({{"shortcut", "CmdOrCtrl+E"}});
    EXPECT_TRUE(native().wait_for_calls("resume_shortcut", 1));
    EXPECT_EQ(native().names(ignored_calls()),
              (std::vector<std::string>{"pause_shortcut", "resume_shortcut"}));
    EXPECT_EQ(page().style("button:text=Custom Shortcut", "color"), "rgb(0, 113, 227)");
    page().click("button:text=Reset to Default");
    expect_saved({{"shortcut", ""}});
    EXPECT_EQ(page().style("button:text=Custom Shortcut", "color"), "rgb(134, 134, 139)");
}

TEST_F(SettingsView, TheWebPageShortcutCapturesAndResetsToItsDefault) {
    const std::string box = "[aria-label=web_shortcut]";
    start_capture(box);
    PAGES->chord({CONTROL_L, PAGES->keycode("Shift_L"), PAGES->keycode("y")});
    expect_saved({{"web_shortcut", "CmdOrCtrl+Shift+Y"}});
    EXPECT_TRUE(native().wait_for_calls("resume_shortcut", 1));
    EXPECT_TRUE(page().wait_for("__t.text(" + json(box).dump() + ") === 'Ctrl Shift Y'"));
    native().forget_calls();
    page().click("js=__t.find('[aria-label=web_shortcut]').closest('section').querySelector("
                 "'button:not([aria-label])')");
    expect_saved({{"web_shortcut", "CmdOrCtrl+Shift+B"}});
    EXPECT_TRUE(page().wait_for("__t.text(" + json(box).dump() + ") === 'Ctrl Shift B'"));
}

} // namespace
} // namespace quorvel::test
