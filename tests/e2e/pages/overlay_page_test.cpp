// The overlay page in the program's real overlay window: the level meter as drawn on its
// canvas, the live text and its timers, the window following the text's height, the
// transcribing dots, a failed dictation's error, and the place saved after a drag through
// the X server.
#include "tests/e2e/pages/page_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>

namespace quorvel::test {
namespace {

constexpr double OVERLAY_X = 480; // the default place on a 1280 × 1024 screen
constexpr double OVERLAY_Y = 896;
constexpr const char* PLACEHOLDER = "正在聆听...";

// The bars as drawn: for each of the 18 bars (2 px wide, every 3 px), its ink (the sum of
// the opacity of its pixels), its peak opacity and the height its left column covers.
constexpr const char* READ_METER = R"(
    const canvas = document.querySelector('canvas');
    if (!canvas) return null;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const alpha = (x, y) => data[(y * canvas.width + x) * 4 + 3] / 255;
    const bars = [];
    for (let i = 0; i < 18; i++) {
      let ink = 0, peak = 0, column = 0;
      for (let y = 0; y < canvas.height; y++) {
        ink += alpha(3 * i, y) + alpha(3 * i + 1, y);
        column += alpha(3 * i, y);
        peak = Math.max(peak, alpha(3 * i, y));
      }
      bars.push({ ink, alpha: peak, height: peak > 0 ? column / peak : 0 });
    }
    return { width: canvas.width, height: canvas.height,
             css_width: canvas.getBoundingClientRect().width,
             css_height: canvas.getBoundingClientRect().height, bars };)";

// A bar of value v: 2 px wide, half height max(1.5, 14 v), corners rounded 1 px, opacity
// 0.85 × (0.35 + 0.6 v) under the light scheme.
struct Bar {
    double value;
    [[nodiscard]] double height() const { return 2 * std::max(1.5, 14 * value); }
    [[nodiscard]] double alpha() const { return 0.85 * (0.35 + 0.6 * value); }
    // The four rounded corners take 4 - pi square pixels.
    [[nodiscard]] double ink() const { return alpha() * (2 * height() - (4 - std::numbers::pi)); }
};
Bar bar_of(double value) {
    return {value};
}
bool is_bar(const json& drawn, Bar expected) {
    // Cairo draws the 1 px arcs as polygons inside them: a few hundredths of a pixel less.
    if (std::abs(drawn["ink"].get<double>() - expected.ink()) > 0.08 * expected.ink()) {
        return false;
    }
    // A bar as short as the silent one has no pixel fully inside it.
    if (expected.height() < 8) {
        return true;
    }
    // The left column loses about 0.43 px to its two corners.
    return std::abs(drawn["alpha"].get<double>() - expected.alpha()) < 0.012 &&
           std::abs(drawn["height"].get<double>() - (expected.height() - 0.43)) < 0.4;
}

class OverlayPage : public ::testing::Test {
protected:
    // A fresh overlay window for each test, as each recording gets one.
    void SetUp() override {
        script_program_defaults(PAGES->native());
        overlay.emplace(PAGES->open_overlay(OVERLAY_X, OVERLAY_Y));
        PAGES->native().forget_calls();
    }
    void TearDown() override {
        if (overlay) {
            EXPECT_EQ(overlay->page_errors(), json::array());
            (void)overlay->window().destroy();
            pump_until([] { return !PAGES->app().window("overlay"); });
        }
        overlay.reset();
    }

    static void emit(const std::string& name, const json& payload = nullptr) {
        (void)PAGES->app().emit(name, payload);
    }
    json meter() const { return overlay->eval(READ_METER); }
    // Sends `level` as the recorder does (every ~20 ms) until the newest bar is drawn so.
    bool feed_until_newest_bar(const json& level, Bar expected) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 5; ++i) {
                emit("audio-level", level);
                pump_for(20ms);
            }
            json drawn = meter();
            if (drawn.is_object() && is_bar(drawn["bars"][17], expected)) {
                return true;
            }
        }
        return false;
    }
    int window_height() const {
        auto size = overlay->window().inner_size();
        return size ? int(size->height) : -1;
    }

    std::optional<Page> overlay;
};

TEST_F(OverlayPage, AudioLevelsEnterTheMeterOnTheRightAndScrollLeft) {
    ASSERT_TRUE(overlay->wait_for("document.querySelector('canvas')"));
    overlay->eval("await __t.frame(); await __t.frame();");
    json silent = meter();
    ASSERT_TRUE(silent.is_object());
    EXPECT_EQ(silent["css_width"], 56);
    EXPECT_EQ(silent["css_height"], 32);
    for (const json& bar : silent["bars"]) {
        EXPECT_TRUE(is_bar(bar, bar_of(0))) << "a silent bar: " << bar.dump();
    }

    struct Step {
        json level;
        double value; // the bar it gives
    };
    const std::vector<Step> steps = {
        {0.05, 0.4},   // ×8
        {0.2, 1.0},    // capped: any level of 0.125 or more is a full bar
        {0.125, 1.0},  //
        {"loud", 0.0}, // not a number: silence
        {0.05, 0.4},
    };
    // The values the meter was fed, oldest first: silence before the first step.
    std::vector<double> fed = {0.0};
    for (const Step& step : steps) {
        SCOPED_TRACE("level " + step.level.dump());
        ASSERT_TRUE(feed_until_newest_bar(step.level, bar_of(step.value))) << meter().dump();
        fed.push_back(step.value);
        // New values come in on the right and the older ones move left: read from the
        // right, the bars follow the values fed, newest to oldest.
        json bars = meter()["bars"];
        std::size_t next = fed.size(); // the next value a bar may have, counted from the end
        for (std::size_t i = bars.size(); i-- > 0;) {
            while (next > 0 && !is_bar(bars[i], bar_of(fed[next - 1]))) {
                --next;
            }
            ASSERT_GT(next, 0U) << "bar " << i << " is out of order: " << bars.dump();
        }
    }
}

TEST_F(OverlayPage, AFinalSentenceClearsTheLiveTextAHundredAndFiftyMillisecondsLater) {
    ASSERT_TRUE(
        overlay->wait_for("__t.find(" + json("text=" + std::string(PLACEHOLDER)).dump() + ")"));
    EXPECT_EQ(overlay->style(".overlay-placeholder", "font-size"), "12px");
    overlay->eval("__t.watch('text', () => __t.text('.overlay-text-area'));");

    emit("asr-interim", "你好，世界");
    ASSERT_TRUE(overlay->wait_for("__t.text('.overlay-text-area') === '你好，世界'"));
    EXPECT_FALSE(overlay->exists(".overlay-placeholder"));
    // The blinking cursor after the text.
    EXPECT_EQ(overlay->style(".overlay-cursor", "width"), "1.5px");
    EXPECT_EQ(overlay->style(".overlay-cursor", "animation-duration"), "1s");
    EXPECT_EQ(overlay->style(".overlay-live-text", "font-size"), "13px");
    EXPECT_EQ(overlay->style(".overlay-live-text", "line-height"), "19.5px");
    overlay->screenshot("overlay-recording");

    overlay->eval("__t.clear();");
    emit("asr-final", "你好，世界。");
    ASSERT_TRUE(
        overlay->wait_for("__t.find(" + json("text=" + std::string(PLACEHOLDER)).dump() + ")"));
    json final_event = overlay->eval("return __t.timeline('event', 'asr-final');");
    json changes = overlay->eval("return __t.timeline('watch', 'text');");
    ASSERT_EQ(final_event.size(), 1U);
    ASSERT_EQ(changes.size(), 2U) << "the text changed only once: " << changes.dump();
    EXPECT_EQ(changes[1]["value"], PLACEHOLDER);
    const double cleared = changes[1]["at"].get<double>() - final_event[0]["at"].get<double>();
    EXPECT_GE(cleared, 150 - 5);
    EXPECT_LT(cleared, 150 + 1000);
}

TEST_F(OverlayPage, TheWindowFollowsTheTextsHeightBetween48And120WithItsCornerInPlace) {
    ASSERT_TRUE(pump_until([&] { return window_height() == 48; }));
    auto corner = overlay->window().outer_position();
    ASSERT_TRUE(corner);

    // The page's content height of the text area gives the window's height.
    auto expected_height = [&] {
        json content = overlay->eval("return __t.find('.overlay-text-area').scrollHeight;");
        return std::min(120, std::max(48, content.get<int>() + 16));
    };
    const std::string line = "今天天气很好我们去公园散步吧";
    std::string three_lines;
    std::string long_text;
    for (int i = 0; i < 3; ++i) {
        three_lines += line;
    }
    for (int i = 0; i < 12; ++i) {
        long_text += line;
    }
    struct Case {
        std::string text;
        const char* band; // where the height must end up
    };
    const std::vector<Case> cases = {
        {"短", "48"}, {three_lines, "between"}, {long_text, "120"}, {"短", "48"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.band) + " for " + std::to_string(c.text.size()) + " bytes");
        emit("asr-interim", c.text);
        ASSERT_TRUE(overlay->wait_for("__t.text('.overlay-live-text') === " + json(c.text).dump()));
        int expected = 0;
        ASSERT_TRUE(pump_until([&] {
            expected = expected_height();
            return window_height() == expected;
        })) << "window "
            << window_height() << ", expected " << expected;
        if (std::string(c.band) == "48") {
            EXPECT_EQ(expected, 48);
        } else if (std::string(c.band) == "120") {
            EXPECT_EQ(expected, 120);
            // The text scrolls inside its area, which shows its end.
            EXPECT_TRUE(
                overlay->wait_for("(() => { const a = __t.find('.overlay-text-area');"
                                  " return a.clientHeight === 104 &&"
                                  " a.scrollTop + a.clientHeight >= a.scrollHeight - 1; })()"));
        } else {
            EXPECT_GT(expected, 48);
            EXPECT_LT(expected, 120);
        }
        EXPECT_TRUE(overlay->wait_for("window.innerHeight === " + std::to_string(expected)));
        auto now = overlay->window().outer_position();
        ASSERT_TRUE(now);
        EXPECT_EQ(*now, *corner) << "the top-left corner moved";
        auto size = overlay->window().inner_size();
        EXPECT_EQ(size ? size->width : 0U, 320U);
    }
}

TEST_F(OverlayPage, TranscribingShowsOnlyTheDotsAndLaterTextStaysHidden) {
    emit("asr-interim", "still talking");
    ASSERT_TRUE(overlay->wait_for("__t.text('.overlay-text-area') === 'still talking'"));

    emit("transcribing");
    ASSERT_TRUE(overlay->wait_for("document.querySelectorAll('.overlay-dot').length === 5"));
    EXPECT_FALSE(overlay->exists("canvas"));
    EXPECT_FALSE(overlay->exists(".overlay-text-area"));
    json dots = overlay->eval(R"(
        return [...document.querySelectorAll('.overlay-dot')].map((d) => {
          const s = getComputedStyle(d);
          return { left: d.offsetLeft, width: s.width, height: s.height,
                   radius: s.borderTopLeftRadius, duration: s.animationDuration,
                   delay: s.animationDelay, timing: s.animationTimingFunction };
        });)");
    const std::vector<std::string> delays = {"0s", "0.12s", "0.24s", "0.36s", "0.48s"};
    ASSERT_EQ(dots.size(), delays.size());
    for (std::size_t i = 0; i < dots.size(); ++i) {
        SCOPED_TRACE("dot " + std::to_string(i));
        EXPECT_EQ(dots[i]["width"], "5px");
        EXPECT_EQ(dots[i]["height"], "5px");
        EXPECT_EQ(dots[i]["radius"], "50%");
        EXPECT_EQ(dots[i]["duration"], "1.6s");
        EXPECT_EQ(dots[i]["timing"], "ease-in-out");
        EXPECT_EQ(dots[i]["delay"], delays[i]);
        if (i > 0) { // 10 px gaps
            EXPECT_EQ(dots[i]["left"].get<double>() - dots[i - 1]["left"].get<double>(), 15);
        }
    }
    overlay->screenshot("overlay-transcribing");

    emit("asr-interim", "late text");
    emit("audio-level", 0.5);
    pump_for(300ms);
    EXPECT_EQ(overlay->eval("return document.body.innerText.includes('late text');"), false);
    EXPECT_EQ(overlay->eval("return document.querySelectorAll('.overlay-dot').length;"), 5);
    EXPECT_FALSE(overlay->exists("canvas"));
}

TEST_F(OverlayPage, ALongErrorTakesThePanelGrowsTheWindowAndOutlastsLaterEvents) {
    ASSERT_TRUE(pump_until([&] { return window_height() == 48; }));
    auto corner = overlay->window().outer_position();
    ASSERT_TRUE(corner);
    emit("transcribing");
    ASSERT_TRUE(overlay->wait_for("document.querySelectorAll('.overlay-dot').length === 5"));

    // No template matches a library's own words: they show as they came, wrapped between
    // words over three or four lines.
    const std::string error = "WebSocket read error: the remote end closed the connection "
                              "before the final result of the dictation arrived, and no "
                              "further audio could be sent to the recognition service";
    emit("transcription-error", error);
    ASSERT_TRUE(overlay->wait_for("__t.text('[role=alert]') === " + json(error).dump()));
    EXPECT_FALSE(overlay->exists(".overlay-dot"));
    EXPECT_FALSE(overlay->exists("canvas"));
    EXPECT_EQ(overlay->style(".overlay-error-text", "color"), "rgb(215, 0, 21)");
    EXPECT_EQ(overlay->style(".overlay-error-text", "font-size"), "13px");
    EXPECT_EQ(overlay->style(".overlay-error-mark", "background-color"), "rgb(255, 59, 48)");

    json content = overlay->eval("return __t.find('.overlay-text-area').scrollHeight;");
    const int expected = std::min(120, std::max(48, content.get<int>() + 16));
    EXPECT_GT(expected, 48 + 19) << "the error did not wrap onto a third line";
    ASSERT_TRUE(pump_until([&] { return window_height() == expected; }))
        << "window " << window_height() << ", expected " << expected;
    // Lines break between words: the characters of a word share their line. A character's
    // last rect with a width is where it is drawn (the first may sit at the line break).
    json wrapped = overlay->eval(R"(
        const text = __t.find('.overlay-error-text').firstChild;
        const range = document.createRange();
        const tops = [];
        for (let i = 0; i < text.length; i++) {
          range.setStart(text, i); range.setEnd(text, i + 1);
          const drawn = [...range.getClientRects()].filter((r) => r.width > 0);
          tops.push(drawn.length ? drawn[drawn.length - 1].top : null);
        }
        const broken = [];
        for (let i = 1; i < text.length; i++) {
          const inWord = text.data[i] !== ' ' && text.data[i - 1] !== ' ';
          if (inWord && tops[i] !== null && tops[i - 1] !== null && Math.abs(tops[i] - tops[i - 1]) > 1)
            broken.push(text.data.slice(Math.max(0, i - 8), i + 8));
        }
        const lines = new Set(tops.filter((t) => t !== null).map(Math.round)).size;
        return { lines, broken };)");
    EXPECT_GE(wrapped["lines"].get<int>(), 3);
    EXPECT_EQ(wrapped["broken"], json::array()) << "words broken across lines";
    auto now = overlay->window().outer_position();
    ASSERT_TRUE(now);
    EXPECT_EQ(*now, *corner) << "the top-left corner moved";
    overlay->screenshot("overlay-error-long");

    emit("transcribing");
    emit("audio-level", 0.5);
    emit("asr-interim", "late text");
    pump_for(300ms);
    EXPECT_EQ(overlay->text("[role=alert]"), error);
    EXPECT_EQ(overlay->eval("return document.body.innerText.includes('late text');"), false);
    EXPECT_FALSE(overlay->exists(".overlay-dot"));
    EXPECT_EQ(window_height(), expected);
}

TEST_F(OverlayPage, AKnownErrorShowsInTheInterfaceLanguageOnOneCentredLine) {
    // A dictation's overlay asks for the stored interface language when it opens.
    (void)overlay->window().destroy();
    ASSERT_TRUE(pump_until([] { return !PAGES->app().window("overlay"); }));
    PAGES->native().script("get_ui_language", Reply::value("de"));
    overlay.emplace(PAGES->open_overlay(OVERLAY_X, OVERLAY_Y));
    ASSERT_TRUE(pump_until([&] { return window_height() == 48; }));
    emit("transcription-error", "Streaming session result missing");
    ASSERT_TRUE(
        overlay->wait_for("__t.text('[role=alert]') === 'Das Ergebnis der Live-Sitzung fehlt'"));
    pump_for(100ms); // past the resize request
    EXPECT_EQ(window_height(), 48);
    const Rect text = overlay->rect(".overlay-error-text");
    const Rect mark = overlay->rect(".overlay-error-mark");
    EXPECT_NEAR(text.center_y(), 24, 1.5) << "the line is not in the window's middle";
    EXPECT_NEAR(mark.center_y(), text.center_y(), 1) << "the mark is off the line";
    EXPECT_LT(mark.x + mark.width, text.x);
    overlay->screenshot("overlay-error-de");
}

TEST_F(OverlayPage, ATwoSecondDragSavesThePlaceOnce300MsAfterTheLastMove) {
    // The window reports its first place when it is mapped; a drag moves it from there.
    ASSERT_TRUE(pump_until([&] { return window_height() == 48; }));
    const Rect panel = overlay->rect(".overlay-panel");
    auto [ox, oy] = overlay->screen_origin();
    const int start_x = ox + int(panel.center_x());
    const int start_y = oy + int(panel.center_y());
    KeyInjector& input = PAGES->input();
    input.move_pointer(start_x, start_y);
    pump_for(50ms);
    overlay->eval("__t.clear();");
    const std::size_t moves_before = PAGES->moves_of("overlay").size();

    input.press_button(1);
    pump_for(150ms); // the page asks the shell to start the drag
    const auto start = std::chrono::steady_clock::now();
    int step = 0;
    while (std::chrono::steady_clock::now() - start < 2s) {
        ++step;
        input.move_pointer(start_x - step, start_y - step / 2);
        pump_for(20ms);
    }
    input.release_button(1);
    const double released = now_ms();
    ASSERT_TRUE(PAGES->native().wait_for_calls("save_overlay_position", 1, 5s));
    pump_for(700ms); // room for a second save that must not come

    json moves =
        overlay->eval("return __t.timeline('event', 'quorvel://window-moved').map((e) => e.at);");
    ASSERT_GE(moves.size(), 20U) << "the window hardly moved";
    ASSERT_GT(PAGES->moves_of("overlay").size(), moves_before + 20);
    // The page restarts its timer on every move: a save comes only after 300 ms without
    // one. The pointer moves every 20 ms, so the whole drag is one quiet period.
    std::size_t quiet_gaps = 0;
    double longest_gap = 0;
    for (std::size_t i = 1; i < moves.size(); ++i) {
        const double gap = moves[i].get<double>() - moves[i - 1].get<double>();
        longest_gap = std::max(longest_gap, gap);
        quiet_gaps += gap >= 300 ? 1 : 0;
    }
    auto saves = PAGES->native().calls_of("save_overlay_position");
    EXPECT_EQ(saves.size(), 1 + quiet_gaps) << "longest gap between moves " << longest_gap << " ms";
    EXPECT_EQ(quiet_gaps, 0U) << "the page saw a pause of " << longest_gap << " ms in the drag";
    const double last_move = moves.back().get<double>();
    EXPECT_GE(saves.back().at_ms - last_move, 300);
    EXPECT_LT(saves.back().at_ms - last_move, 300 + 1500);
    EXPECT_GT(saves.back().at_ms, released);

    auto place = overlay->window().outer_position();
    ASSERT_TRUE(place);
    EXPECT_EQ(saves.back().args, (json{{"x", double(place->x)}, {"y", double(place->y)}}));
    EXPECT_LT(place->x, int(OVERLAY_X) - 50) << "the window did not follow the pointer";
}

} // namespace
} // namespace quorvel::test
