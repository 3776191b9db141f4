// set_ui_language against the real tray menu (GTK items on a private Xvfb), with the
// settings in a temp HOME.
#include "tests/unit/src/ui/fixture.h"

#include "src/data/settings.h"
#include "src/ui/tray.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/x11/gtk_test_main.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace quorvel::testing {
std::filesystem::path g_home;

namespace {

std::string text_of(const shell::MenuEntry& entry) {
    return entry.text().value_or("<error>");
}

TEST(UiLanguageTray, TheTrayIsRelabelledAndOnlyAnOfferedCodeIsChecked) {
    AppSettings settings = AppSettings::defaults();
    settings.ui_language = "en";
    write_settings(settings);
    shell::App app = headless_app();
    auto calls = std::make_shared<CallLog>();
    app.manage(std::make_shared<CommandPorts>(logging_ports(calls)));
    auto menu = build_tray_menu(app);
    ASSERT_TRUE(menu) << menu.error().text();
    auto state = std::make_shared<TrayMenuState>(menu->state);
    app.manage(state);

    for (const char* language : {"zh-TW", "fr"}) {
        SCOPED_TRACE(language);
        auto answer = dispatch(app, "set_ui_language", {{"language", language}});
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(text_of(state->history_item), tray_label("history", language));
        EXPECT_EQ(text_of(state->settings_item), tray_label("settings", language));
        EXPECT_EQ(text_of(state->about_item), tray_label("about", language));
        EXPECT_EQ(text_of(state->quit_item), tray_label("quit", language));
        EXPECT_EQ(text_of(state->ui_language_menu), tray_label("ui_lang_menu", language));
        EXPECT_EQ(text_of(state->language_menu), tray_label("asr_lang_menu", language));
        for (const auto& item : state->ui_language_items) {
            EXPECT_EQ(item.item.is_checked().value_or(false), item.code == language) << item.code;
        }
        for (const auto& item : state->language_items) {
            EXPECT_EQ(text_of(item.item), tray_label("lang:" + item.code, language)) << item.code;
        }
        EXPECT_EQ(calls->take(), std::vector<std::string>{"emit ui-language-changed \"" +
                                                          std::string(language) + "\""});
        EXPECT_EQ(dispatch(app, "get_ui_language").text, "\"" + std::string(language) + "\"");
    }
    EXPECT_EQ(load_settings().ui_language, "fr");
}

} // namespace
} // namespace quorvel::testing

int main(int argc, char** argv) {
    quorvel::test::GtkTestOptions options;
    options.home_prefix = "quorvel-commands-tray";
    options.run = [](const quorvel::test::GtkTestDesktop& desktop) {
        quorvel::testing::g_home = desktop.home.path();
        return RUN_ALL_TESTS();
    };
    return quorvel::test::run_gtk_tests(argc, argv, options);
}
