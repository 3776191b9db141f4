// The tray menu on real GTK items (private Xvfb), driven through handle_tray_menu_event
// on a headless application handle, with settings.json in a temp HOME.
#include "src/ui/tray.h"

#include "shell/internal.h"
#include "shell/single_instance.h"
#include "src/data/data_dir.h"
#include "src/data/settings.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/x11/gtk_test_main.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

fs::path g_home;

std::string text_of(const shell::MenuEntry& entry) {
    auto text = entry.text();
    return text ? *text : "<error: " + text.error().text() + ">";
}

std::vector<std::string> checked_codes(const std::vector<LanguageMenuItem>& items) {
    std::vector<std::string> codes;
    for (const auto& entry : items) {
        if (entry.item.is_checked().value_or(false)) {
            codes.push_back(entry.code);
        }
    }
    return codes;
}

std::vector<std::string> main_labels(const TrayMenuState& s) {
    return {text_of(s.history_item),  text_of(s.language_menu), text_of(s.ui_language_menu),
            text_of(s.settings_item), text_of(s.about_item),    text_of(s.quit_item)};
}

std::vector<std::string> item_labels(const std::vector<LanguageMenuItem>& items) {
    std::vector<std::string> labels;
    for (const auto& entry : items) {
        labels.push_back(text_of(entry.item));
    }
    return labels;
}

const std::vector<std::string> ENGLISH_RECOGNITION{
    "Auto (CN & EN)", "Chinese (Mandarin)", "English", "Cantonese (Simp.)", "Cantonese (Trad.)"};

void drain_main_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

class TrayMenu : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(g_home / ".quorvel"); }

    TrayMenuState build(const std::string& ui_language, const std::string& language) {
        AppSettings settings = AppSettings::defaults();
        settings.ui_language = ui_language;
        settings.language = language;
        write_settings(settings);
        auto menu = build_tray_menu(app);
        EXPECT_TRUE(menu) << menu.error().text();
        m_menus.push_back(std::move(menu->menu));
        return menu->state;
    }

    shell::App app = shell::AppAccess::make(std::make_shared<shell::AppShared>());

private:
    std::vector<shell::Menu> m_menus;
};

TEST_F(TrayMenu, BuildsItemsInOrderWithIdsLabelsAndChecks) {
    auto s = build("zh-CN", "zh-hk");
    EXPECT_EQ(s.history_item.id(), "history");
    EXPECT_EQ(s.settings_item.id(), "settings");
    EXPECT_EQ(s.about_item.id(), "about");
    EXPECT_EQ(s.quit_item.id(), "quit");
    EXPECT_EQ(main_labels(s), (std::vector<std::string>{"输入历史", "输入语言", "界面语言", "设置",
                                                        "关于", "退出"}));
    std::vector<std::string> ids;
    for (const auto& entry : s.language_items) {
        ids.push_back(entry.item.id());
        EXPECT_EQ(entry.item.kind(), shell::MenuEntryKind::CheckItem);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"lang:auto", "lang:zh-cn", "lang:en-us", "lang:zh-hk",
                                             "lang:zh-cn-yue"}));
    ids.clear();
    for (const auto& entry : s.ui_language_items) {
        ids.push_back(entry.item.id());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"ui-lang:zh-CN", "ui-lang:zh-TW", "ui-lang:en"}));
    EXPECT_EQ(checked_codes(s.language_items), (std::vector<std::string>{"zh-hk"}));
    EXPECT_EQ(checked_codes(s.ui_language_items), (std::vector<std::string>{"zh-CN"}));
    EXPECT_EQ(item_labels(s.ui_language_items),
              (std::vector<std::string>{"简体中文", "繁体中文", "English"}));
}

TEST_F(TrayMenu, LabelsFollowTheInterfaceLanguageAtStart) {
    struct Case {
        std::string ui_language;
        std::vector<std::string> main;
        std::vector<std::string> checked_ui;
    };
    const Case cases[] = {
        {"fr",
         {"Historique", "Langue de reconnaissance", "Langue", "Paramètres", "À propos", "Quitter"},
         {}},
        {"zh-TW", {"输入历史", "輸入語言", "介面語言", "设置", "关于", "退出"}, {"zh-TW"}},
        {"es", {"?", "?", "?", "?", "?", "?"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ui_language);
        auto s = build(c.ui_language, "auto");
        EXPECT_EQ(main_labels(s), c.main);
        EXPECT_EQ(checked_codes(s.ui_language_items), c.checked_ui);
        if (c.ui_language != "zh-TW") {
            EXPECT_EQ(item_labels(s.language_items), ENGLISH_RECOGNITION);
        }
    }
}

TEST_F(TrayMenu, RecognitionLanguageIsMatchedExactly) {
    auto s = build("en", "zh-CN");
    EXPECT_TRUE(checked_codes(s.language_items).empty());
}

TEST_F(TrayMenu, ChoosingEnglishRelabelsEverythingAndWritesTheSetting) {
    auto s = build("zh-CN", "auto");
    handle_tray_menu_event(s, app, "ui-lang:en");
    EXPECT_EQ(main_labels(s),
              (std::vector<std::string>{"Input History", "Recognition Language", "UI Language",
                                        "Settings", "About", "Quit"}));
    EXPECT_EQ(item_labels(s.language_items), ENGLISH_RECOGNITION);
    EXPECT_EQ(checked_codes(s.ui_language_items), (std::vector<std::string>{"en"}));
    EXPECT_EQ(item_labels(s.ui_language_items),
              (std::vector<std::string>{"简体中文", "繁体中文", "English"}));
    EXPECT_EQ(load_settings().ui_language, "en");
    // Only the interface language changed in the file.
    EXPECT_EQ(load_settings().language, "auto");
}

TEST_F(TrayMenu, ChoosingARecognitionLanguageChecksOnlyIt) {
    auto s = build("en", "auto");
    handle_tray_menu_event(s, app, "lang:zh-hk");
    EXPECT_EQ(checked_codes(s.language_items), (std::vector<std::string>{"zh-hk"}));
    EXPECT_EQ(load_settings().language, "zh-hk");
    EXPECT_EQ(item_labels(s.language_items), ENGLISH_RECOGNITION);
    // An empty code is stored as it is and leaves nothing checked.
    handle_tray_menu_event(s, app, "lang:");
    EXPECT_EQ(load_settings().language, "");
    EXPECT_TRUE(checked_codes(s.language_items).empty());
}

TEST_F(TrayMenu, UnknownInterfaceLanguageFromTheMenuIsStoredAndShownAsUnknown) {
    auto s = build("en", "auto");
    handle_tray_menu_event(s, app, "ui-lang:fr");
    EXPECT_EQ(load_settings().ui_language, "fr");
    EXPECT_EQ(text_of(s.history_item), "Historique");
    EXPECT_TRUE(checked_codes(s.ui_language_items).empty());
}

TEST_F(TrayMenu, OtherIdsChangeNothing) {
    auto s = build("en", "auto");
    auto before = fs::last_write_time(resolve_data_dir() / "settings.json");
    for (const char* id : {"submenu-1", "History", "", "lang", "ui-lang", "quit ", "history "}) {
        handle_tray_menu_event(s, app, id);
    }
    // No window labelled main: nothing to show, no error.
    handle_tray_menu_event(s, app, "settings");
    drain_main_loop();
    EXPECT_EQ(fs::last_write_time(resolve_data_dir() / "settings.json"), before);
    EXPECT_EQ(checked_codes(s.language_items), (std::vector<std::string>{"auto"}));
    EXPECT_FALSE(shell::AppAccess::shared(app)->quit_requested);
}

TEST_F(TrayMenu, QuitAsksTheApplicationToExitWithZero) {
    auto s = build("en", "auto");
    shell::AppAccess::shared(app)->exit_code = 7;
    handle_tray_menu_event(s, app, "quit");
    drain_main_loop();
    EXPECT_TRUE(shell::AppAccess::shared(app)->quit_requested);
    EXPECT_EQ(shell::AppAccess::shared(app)->exit_code, 0);
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv) {
    quorvel::test::GtkTestOptions options;
    options.home_prefix = "quorvel-menu-test";
    options.run = [](const quorvel::test::GtkTestDesktop& desktop) {
        quorvel::g_home = desktop.home.path();
        return RUN_ALL_TESTS();
    };
    return quorvel::test::run_gtk_tests(argc, argv, options);
}
