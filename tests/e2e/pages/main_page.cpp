#include "tests/e2e/pages/main_page.h"

#include <algorithm>
#include <optional>

namespace quorvel::test {

namespace {

std::optional<Page> MAIN;
json STORED;

} // namespace

json english_settings() {
    json settings = default_settings();
    settings["ui_language"] = "en";
    return settings;
}

json history_row(int id, const std::string& text, double timestamp, json duration_ms,
                 json audio_path) {
    return {{"id", id},
            {"text", text},
            {"model", "official-asr"},
            {"timestamp", std::int64_t(timestamp)},
            {"duration_ms", std::move(duration_ms)},
            {"audio_path", std::move(audio_path)}};
}

void MainPageTest::fresh_main_page(const json& settings) {
    STORED = settings;
    script_program_defaults(native(), STORED);
    native().forget_calls();
    if (MAIN) {
        MAIN->reload();
    } else {
        MAIN.emplace(PAGES->open_main());
    }
    PAGES->focus(MAIN->window());
    // A page that has rendered may still be starting: the key simulator is set up only
    // once the accessibility check has answered. A call of the start that came after a
    // test forgot the calls would count as the test's own; none of these comes again.
    for (const char* cmd : {"get_settings", "get_ui_language", "get_history",
                            "initialize_key_simulator", "is_x11_only_desktop"}) {
        EXPECT_TRUE(native().wait_for_calls(cmd, 1)) << "the page did not start: no " << cmd;
    }
}

const json& MainPageTest::stored_settings() {
    return STORED;
}

Page& MainPageTest::page() {
    return *MAIN;
}

void MainPageTest::SetUp() {
    ASSERT_TRUE(MAIN) << "the main page did not open";
    script_program_defaults(native(), STORED);
    show_view("history");
    native().forget_calls();
    page().eval("__t.clear();");
}

void MainPageTest::TearDown() {
    if (MAIN) {
        EXPECT_EQ(page().page_errors(), json::array());
    }
}

void MainPageTest::show_view(const std::string& view) {
    // Each view has a control no other view has.
    const std::string marker = view == "history"    ? "[aria-label=settings]"
                               : view == "settings" ? "[aria-label=server_region]"
                                                    : "a[target=_blank]";
    (void)PAGES->app().emit("tray-menu", view);
    ASSERT_TRUE(page().wait_for("__t.find(" + json(marker).dump() + ")")) << "no " << view;
}

void MainPageTest::show_rows(const std::vector<json>& rows) {
    native().script("get_history", Reply::value(json(rows)));
    const std::size_t before = native().calls_of("get_history").size();
    (void)PAGES->app().emit("history-updated", nullptr);
    ASSERT_TRUE(native().wait_for_calls("get_history", before + 1));
    const std::size_t shown = std::min<std::size_t>(rows.size(), 100);
    ASSERT_TRUE(
        page().wait_for("document.querySelectorAll('[data-testid=history-row]').length === " +
                        std::to_string(shown)))
        << "the page did not show " << shown << " rows";
}

std::vector<std::string> MainPageTest::row_texts() {
    json texts = page().eval("return [...document.querySelectorAll('[data-testid=history-row]')]"
                             ".map((row) => row.children[0].innerText);");
    std::vector<std::string> found;
    for (const json& t : texts) {
        found.push_back(t.get<std::string>());
    }
    return found;
}

bool MainPageTest::shows(const std::string& text, std::chrono::milliseconds timeout) {
    return page().wait_for("__t.find(" + json("text=" + text).dump() + ")", timeout);
}

} // namespace quorvel::test
