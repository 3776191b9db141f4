// The main page in the web view it runs in: the history list with its row buttons, the
// update banner and its timers, and the interface languages of every view, with
// screenshots of each view in English and Simplified Chinese.
#include "tests/e2e/pages/main_page.h"

#include "shell/clipboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

namespace quorvel::test {
namespace {

// How much earlier than its delay the engine may run a timer, as performance.now() sees it.
constexpr double TIMER_SLACK_MS = 5;

// Seconds since 1970 of a local time on the day `days_ago` days before today.
double local_time(int days_ago, int hour, int minute) {
    std::time_t now = std::time(nullptr);
    std::tm day{};
    localtime_r(&now, &day);
    day.tm_mday -= days_ago;
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = 0;
    day.tm_isdst = -1;
    return double(std::mktime(&day));
}

std::string short_month_and_day(double seconds) {
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = std::time_t(seconds);
    std::tm day{};
    localtime_r(&t, &day);
    return std::string(MONTHS[day.tm_mon]) + " " + std::to_string(day.tm_mday);
}

// ICU writes a narrow no-break space before AM/PM; the test compares plain spaces.
std::string plain_spaces(std::string text) {
    for (const std::string nbsp : {"\u202f", "\u00a0"}) {
        for (auto at = text.find(nbsp); at != std::string::npos; at = text.find(nbsp)) {
            text.replace(at, nbsp.size(), " ");
        }
    }
    return text;
}

class HistoryView : public MainPageTest {};

TEST_F(HistoryView, RowsComeNewestFirstWithTheirDurationBadgeAndTime) {
    struct Case {
        json duration; // null: the key is left out
        bool key_present;
        const char* badge; // "" for none
    };
    const std::vector<Case> cases = {
        {1499, true, "1s"},       {1500, true, "2s"}, {59499, true, "59s"}, {59500, true, "1m0s"},
        {3725000, true, "62m5s"}, {0, true, ""},      {nullptr, true, ""},  {nullptr, false, ""},
    };
    const double today = local_time(0, 9, 5);
    const double yesterday = local_time(1, 23, 59);
    std::vector<json> rows;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Newest first, as get_history answers; every other row is from yesterday.
        const int id = int(cases.size() - i);
        json r = history_row(id, "row " + std::to_string(id), i % 2 == 0 ? today : yesterday);
        if (cases[i].key_present) {
            r["duration_ms"] = cases[i].duration;
        } else {
            r.erase("duration_ms");
        }
        rows.push_back(r);
    }
    show_rows(rows);

    json shown = page().eval(R"(
        return [...document.querySelectorAll('[data-testid=history-row]')].map((row) => {
          const footer = row.children[1].children[0];
          const spans = [...footer.children];
          return {
            text: row.children[0].innerText,
            spans: spans.map((s) => s.innerText),
            badge_background: spans.length > 1 ? getComputedStyle(spans[0]).backgroundColor : null,
          };
        });)");
    ASSERT_EQ(shown.size(), cases.size()) << shown.dump();
    const std::string yesterday_text = short_month_and_day(yesterday) + " 11:59 PM";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("duration " + cases[i].duration.dump() +
                     (cases[i].key_present ? "" : " (absent)"));
        const json& row = shown[i];
        EXPECT_EQ(row["text"], rows[i]["text"]);
        const std::string expected_time = i % 2 == 0 ? "09:05 AM" : yesterday_text;
        std::vector<std::string> expected;
        if (*cases[i].badge != '\0') {
            expected.push_back(cases[i].badge);
        }
        expected.push_back(expected_time);
        std::vector<std::string> spans;
        for (const json& s : row["spans"]) {
            spans.push_back(plain_spaces(s.get<std::string>()));
        }
        EXPECT_EQ(spans, expected);
        if (*cases[i].badge != '\0') {
            EXPECT_EQ(row["badge_background"], "rgb(229, 229, 229)"); // --border
        }
    }
}

TEST_F(HistoryView, CopyPutsTheTextOnTheClipboardAndMarksOnlyThatRowForOneAndAHalfSeconds) {
    const double now = local_time(0, 10, 0);
    show_rows({history_row(2, "newer text", now), history_row(1, "older text ✓", now)});
    const std::string copy_second = "[data-testid=history-row]:nth-child(2) [title=Copy]";
    const std::string copy_first = "[data-testid=history-row]:nth-child(1) [title=Copy]";
    page().eval("__t.watch('copy', () => getComputedStyle(__t.find(" + json(copy_second).dump() +
                ")).backgroundColor);");

    page().click(copy_second);
    ASSERT_TRUE(pump_until([] {
        auto text = PAGES->app().clipboard().read_text();
        return text && *text == "older text ✓";
    })) << "the clipboard did not get the row's text";
    ASSERT_TRUE(page().wait_for("__t.style(" + json(copy_second).dump() +
                                ", 'background-color') === 'rgb(0, 113, 227)'"));
    EXPECT_EQ(page().style(copy_second + " svg", "color"), "rgb(255, 255, 255)");
    EXPECT_NE(page().style(copy_first, "background-color"), "rgb(0, 113, 227)");

    ASSERT_TRUE(page().wait_for("__t.timeline('watch', 'copy').length >= 3", 5s));
    json changes = page().eval("return __t.timeline('watch', 'copy');");
    // The baseline, the accent colour, and back.
    ASSERT_EQ(changes[1]["value"], "rgb(0, 113, 227)") << changes.dump();
    // The mark's timer starts in the click's handler, and a busy page may draw the mark
    // late: the end is bound from the click, the length as drawn only from above.
    const double clicked = page().eval("return __t.timeline('click');").back()["at"].get<double>();
    EXPECT_GE(changes[2]["at"].get<double>() - clicked, 1500 - TIMER_SLACK_MS);
    const double marked = changes[2]["at"].get<double>() - changes[1]["at"].get<double>();
    EXPECT_LT(marked, 1500 + 1500);
}

TEST_F(HistoryView, RetrySpinsOnlyOnItsOwnRowAndTheAnswerReplacesTheText) {
    const double now = local_time(0, 10, 0);
    json first = history_row(2, "first take", now, 2000, "/audio/2.wav");
    json second = history_row(1, "second take", now, 3000, "/audio/1.wav");
    show_rows({first, second});
    native().forget_calls();
    native().script("retry_transcription", Reply::hold());

    const std::string row_of_1 = "[data-testid=history-row]:nth-child(2)";
    const std::string row_of_2 = "[data-testid=history-row]:nth-child(1)";
    page().click(row_of_1 + " [title=Retry]");
    ASSERT_TRUE(native().wait_for_calls("retry_transcription", 1));
    EXPECT_EQ(native().calls_of("retry_transcription")[0].args, (json{{"id", 1}}));
    ASSERT_TRUE(page().wait_for("__t.find(" + json(row_of_1 + " svg.spin").dump() + ")"));
    // A full turn a second, linear, on the spinning row only.
    EXPECT_EQ(page().style(row_of_1 + " svg.spin", "animation-name"), "spin");
    EXPECT_EQ(page().style(row_of_1 + " svg.spin", "animation-duration"), "1s");
    EXPECT_EQ(page().style(row_of_1 + " svg.spin", "animation-timing-function"), "linear");
    EXPECT_FALSE(page().exists(row_of_2 + " svg.spin"));

    second["text"] = "second take, transcribed again";
    native().script("get_history", Reply::value(json::array({first, second})));
    ASSERT_TRUE(native().answer_held("retry_transcription",
                                     Reply::value("second take, transcribed again")));
    ASSERT_TRUE(page().wait_for("__t.text(" + json(row_of_1).dump() +
                                ").startsWith('second take, transcribed again')"));
    EXPECT_TRUE(page().wait_for("!__t.find('svg.spin')"));
    EXPECT_EQ(native().names(POLLS),
              (std::vector<std::string>{"retry_transcription", "get_history"}));
}

// The click that started a retry leaves the focus in the page: a second click on the
// spinning row, or the spaces of a text typed into the window, must not start it again.
TEST_F(HistoryView, ARetryingRowTakesNoClickAndNoKeyUntilItsRetryEnds) {
    const double now = local_time(0, 10, 0);
    json row = history_row(1, "first take", now, 2000, "/audio/1.wav");
    show_rows({row});
    native().forget_calls();
    native().script("retry_transcription", Reply::hold());

    page().click("[title=Retry]");
    ASSERT_TRUE(native().wait_for_calls("retry_transcription", 1));
    ASSERT_TRUE(page().wait_for("__t.find('svg.spin')"));
    EXPECT_FALSE(page().exists("button[title=Retry]"));
    page().click("[title=Retry]");
    PAGES->focus(page().window());
    const unsigned space = PAGES->keycode("space");
    for (int i = 0; i < 3; ++i) {
        PAGES->chord({space});
    }
    pump_for(500ms);
    EXPECT_EQ(native().names(POLLS), (std::vector<std::string>{"retry_transcription"}));

    row["text"] = "first take, again";
    native().script("get_history", Reply::value(json::array({row})));
    ASSERT_TRUE(native().answer_held("retry_transcription", Reply::value("first take, again")));
    ASSERT_TRUE(page().wait_for("!!__t.find('button[title=Retry]')"));
    page().click("[title=Retry]");
    ASSERT_TRUE(native().wait_for_calls("retry_transcription", 2));
    ASSERT_TRUE(native().answer_held("retry_transcription", Reply::value("first take, again")));
    EXPECT_TRUE(page().wait_for("!__t.find('svg.spin')"));
}

TEST_F(HistoryView, ARejectedRetryLeavesTheRowAsItWasAndWritesTheConsole) {
    const double now = local_time(0, 10, 0);
    show_rows({history_row(1, "kept text", now, 2000, "/audio/1.wav")});
    native().forget_calls();
    native().script("retry_transcription", Reply::reject("the recording is gone"));

    page().click("[title=Retry]");
    ASSERT_TRUE(page().wait_for("__t.timeline('console').length > 0"));
    json console = page().eval("return __t.timeline('console');");
    EXPECT_EQ(console[0]["text"], "Retry failed: the recording is gone") << console.dump();
    EXPECT_TRUE(page().wait_for("!__t.find('svg.spin')"));
    EXPECT_EQ(page().text("[data-testid=history-row] .history-text"), "kept text");
    EXPECT_EQ(native().names(POLLS), (std::vector<std::string>{"retry_transcription"}));
}

TEST_F(HistoryView, DeleteRemovesTheRowOnlyWhenTheNativeSideAgrees) {
    struct Case {
        Reply reply;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {Reply::reject("database is locked"), {"keep me", "delete me"}},
        {Reply::value(nullptr), {"keep me"}},
    };
    const double now = local_time(0, 10, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.kind() == Reply::Kind::Reject ? "rejected" : "answered");
        show_rows({history_row(9, "keep me", now), history_row(4, "delete me", now)});
        native().forget_calls();
        native().script("delete_history_entry", c.reply);
        page().click("[data-testid=history-row]:nth-child(2) [title=Delete]");
        ASSERT_TRUE(native().wait_for_calls("delete_history_entry", 1));
        EXPECT_EQ(native().calls_of("delete_history_entry")[0].args, (json{{"id", 4}}));
        if (c.left.size() == 1) {
            ASSERT_TRUE(page().wait_for(
                "document.querySelectorAll('[data-testid=history-row]').length === 1"));
        } else {
            pump_for(300ms);
        }
        EXPECT_EQ(row_texts(), c.left);
        // No reload: the list is edited in place.
        EXPECT_EQ(native().names(POLLS), (std::vector<std::string>{"delete_history_entry"}));
    }
}

TEST_F(HistoryView, AnEmptyListShowsTheHintWithThePushToTalkKeyAndNoClearButton) {
    show_rows({history_row(1, "something", local_time(0, 10, 0))});
    ASSERT_TRUE(page().exists("text=Clear"));
    show_rows({});
    EXPECT_FALSE(page().exists("text=Clear"));
    EXPECT_TRUE(page().exists("text=No transcription history"));
    EXPECT_TRUE(page().exists("text=Hold Right Ctrl to start recording, release to stop"));

    // The settings view's Right Alt button changes the page's copy, which the hint follows.
    show_view("settings");
    page().click("text=Right Alt");
    ASSERT_TRUE(native().wait_for_calls("save_settings", 1));
    show_view("history");
    EXPECT_TRUE(
        page().wait_for("__t.find('text=Hold Right Alt to start recording, release to stop')"));
}

class UpdateBanner : public MainPageTest {};

TEST_F(UpdateBanner, TheDownloadedVersionShowsInEitherForm) {
    const std::vector<std::pair<json, std::string>> cases = {
        {"0.3.0", "v0.3.0 ready"},                // as the updater emits it
        {{{"version", "0.3.1"}}, "v0.3.1 ready"}, // an object with `version`
    };
    for (const auto& [payload, shown] : cases) {
        SCOPED_TRACE(payload.dump());
        (void)PAGES->app().emit("update-downloaded", payload);
        ASSERT_TRUE(page().wait_for("__t.find(" + json("text=" + shown).dump() + ")"));
    }
    EXPECT_EQ(page().style("[role=status]", "color"), "rgb(52, 199, 89)");
    EXPECT_TRUE(page().exists("text=Restart to update"));
}

TEST_F(UpdateBanner, ARestartRefusedForARecordingSaysSoForThreeSecondsOtherRefusalsShowFive) {
    (void)PAGES->app().emit("update-downloaded", "0.3.0");
    ASSERT_TRUE(page().wait_for("__t.find('text=Restart to update')"));
    page().eval(R"(
        __t.watch('button', () => __t.text('[role=status] button'));
        __t.watch('error', () => __t.text('[role=alert]'));)");
    native().script_next("restart_to_update", {Reply::reject("Recording in progress"),
                                               Reply::reject("Update install failed: disk full")});

    page().click("text=Restart to update");
    ASSERT_TRUE(page().wait_for("__t.find('text=Recording...')"));
    EXPECT_FALSE(page().exists("[role=alert]")) << "a busy refusal is not an error";
    // Pressed again while busy: this refusal is an error.
    page().click("text=Recording...");
    ASSERT_TRUE(page().wait_for("__t.text('[role=alert]') === 'Update install failed: disk full'"));
    ASSERT_TRUE(page().wait_for(
        "__t.timeline('watch', 'error').length >= 3 && __t.timeline('watch', 'button').length >= 3",
        10s));

    // Each label's timer starts when its click's refusal arrives, and a busy page may draw
    // the label late: its end is bound from its click, its length as drawn only from above.
    const json clicks = page().eval("return __t.timeline('click');");
    ASSERT_GE(clicks.size(), 2U) << clicks.dump();
    struct Shown {
        double from_click = 0;
        double drawn = 0;
    };
    auto shown_for = [&](const std::string& name, const std::string& value, const json& click) {
        json changes = page().eval("return __t.timeline('watch', " + json(name).dump() + ");");
        for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
            if (changes[i]["value"] == value) {
                const double end = changes[i + 1]["at"].get<double>();
                return Shown{end - click["at"].get<double>(), end - changes[i]["at"].get<double>()};
            }
        }
        ADD_FAILURE() << name << " never showed " << value << ": " << changes.dump();
        return Shown{};
    };
    const Shown busy = shown_for("button", "Recording...", clicks[clicks.size() - 2]);
    const Shown error = shown_for("error", "Update install failed: disk full", clicks.back());
    EXPECT_GE(busy.from_click, 3000 - TIMER_SLACK_MS);
    EXPECT_LT(busy.drawn, 3000 + 1500);
    EXPECT_GE(error.from_click, 5000 - TIMER_SLACK_MS);
    EXPECT_LT(error.drawn, 5000 + 1500);
    EXPECT_EQ(page().text("[role=status] button"), "Restart to update");
    EXPECT_EQ(native().calls_of("restart_to_update").size(), 2U);
}

class Translations : public MainPageTest {
protected:
    void TearDown() override {
        set_language("en");
        MainPageTest::TearDown();
    }
    static void set_language(const std::string& code) {
        (void)PAGES->app().emit("ui-language-changed", code);
    }
};

TEST_F(Translations, UiLanguageChangedRelabelsEveryViewLiveAndMissingKeysFallBackToEnglish) {
    struct Labels {
        const char* code;
        const char* clear;   // history view; Korean and Russian lack it
        const char* empty;   // history view
        const char* title;   // settings view
        const char* done;    // settings view
        const char* about;   // about view
        const char* version; // about view
    };
    const std::vector<Labels> languages = {
        {"zh-CN", "清空", "暂无转写记录", "设置", "完成", "关于", "版本"},
        {"ko", "Clear", "전사 기록 없음", "설정", "완료", "정보", "버전"},
        {"ru", "Clear", "Нет записей транскрипции", "Настройки", "Готово", "О программе", "Версия"},
        {"de", "Löschen", "Keine Transkriptionen", "Einstellungen", "Fertig", "Über", "Version"},
        {"en", "Clear", "No transcription history", "Settings", "Done", "About", "Version"},
    };
    const double now = local_time(0, 10, 0);
    for (const std::string view : {"history", "settings", "about"}) {
        show_view(view);
        if (view == "history") {
            show_rows({history_row(1, "row", now)});
        }
        for (const Labels& l : languages) {
            SCOPED_TRACE(view + " in " + l.code);
            // The view stays on the screen while the language changes under it.
            set_language(l.code);
            if (view == "history") {
                EXPECT_TRUE(shows(l.clear));
            } else if (view == "settings") {
                EXPECT_TRUE(shows(l.title));
                EXPECT_TRUE(shows(l.done));
                EXPECT_TRUE(shows(std::string(l.about) + " Quorvel"));
            } else {
                EXPECT_TRUE(shows(l.about));
                EXPECT_TRUE(shows(std::string(l.version) + " 0.2.5"));
            }
        }
        if (view == "history") {
            // The empty list in the last language of the table, then in each one again.
            for (const Labels& l : languages) {
                set_language(l.code);
                show_rows({});
                EXPECT_TRUE(shows(l.empty)) << l.code;
            }
        }
    }
}

TEST_F(Translations, ScreenshotsOfEveryViewInEnglishAndSimplifiedChinese) {
    const double now = local_time(0, 9, 41);
    const std::vector<json> rows = {
        history_row(3, "今天下午三点开会，记得带上季度报告。", now, 4200, "/audio/3.wav"),
        history_row(2, "[Error: timeout]", now - 600, 0),
        history_row(1,
                    "Please send the draft to the whole team before Friday, and ask everyone to "
                    "add their comments directly in the document so we can merge them.",
                    local_time(1, 17, 30), 12800),
    };
    for (const char* language : {"en", "zh-CN"}) {
        set_language(language);
        show_view("history");
        show_rows({});
        page().screenshot(std::string("main-history-empty-") + language);
        show_rows(rows);
        page().screenshot(std::string("main-history-") + language);
        show_view("settings");
        page().screenshot(std::string("main-settings-top-") + language);
        page().eval("document.querySelector('.view .overflow-y-auto').scrollTop = 1e6;");
        page().screenshot(std::string("main-settings-bottom-") + language);
        show_view("about");
        page().screenshot(std::string("main-about-") + language);
    }
    // The Chinese screenshots need a CJK font to be readable.
    json fonts = page().eval(
        "return document.fonts ? document.fonts.check('16px sans-serif', '设置') : null;");
    std::printf("CJK text renders with an installed font: %s\n", fonts.dump().c_str());
}

} // namespace
} // namespace quorvel::test
