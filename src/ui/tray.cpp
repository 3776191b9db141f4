#include "src/ui/tray.h"

#include "src/data/fatal.h"
#include "src/data/settings.h"
#include "src/ui/generated_context.h"

#include <array>

namespace quorvel {

namespace {

// Column order of the main table.
constexpr std::array<std::string_view, 8> UI_LANGUAGES = {"en", "ja", "ko",    "fr",
                                                          "de", "ru", "zh-CN", "zh-TW"};

struct MainLabel {
    std::string_view key;
    std::array<std::string_view, 8> labels; // in UI_LANGUAGES order
};

constexpr std::array<MainLabel, 6> MAIN_LABELS = {{
    {"history",
     {"Input History", "入力履歴", "입력 기록", "Historique", "Eingabeverlauf", "История ввода",
      "输入历史", "输入历史"}},
    {"asr_lang_menu",
     {"Recognition Language", "認識言語", "인식 언어", "Langue de reconnaissance",
      "Erkennungssprache", "Язык распознавания", "输入语言", "輸入語言"}},
    {"ui_lang_menu",
     {"UI Language", "表示言語", "인터페이스 언어", "Langue", "Sprache", "Язык интерфейса",
      "界面语言", "介面語言"}},
    {"settings",
     {"Settings", "設定", "설정", "Paramètres", "Einstellungen", "Настройки", "设置", "设置"}},
    {"about",
     {"About", "バージョン情報", "정보", "À propos", "Über", "О программе", "关于", "关于"}},
    {"quit", {"Quit", "終了", "종료", "Quitter", "Beenden", "Выход", "退出", "退出"}},
}};

struct RecognitionLabel {
    std::string_view key;
    std::string_view chinese; // for "zh-CN" and "zh-TW"
    std::string_view other;   // every other interface language
};

constexpr std::array<RecognitionLabel, 5> RECOGNITION_LABELS = {{
    {"lang:auto", "大模型（中英文混合）", "Auto (CN & EN)"},
    {"lang:zh-cn", "中文普通话", "Chinese (Mandarin)"},
    {"lang:en-us", "英语", "English"},
    {"lang:zh-hk", "粤语简体", "Cantonese (Simp.)"},
    {"lang:zh-cn-yue", "粤语繁体", "Cantonese (Trad.)"},
}};

struct FixedLabel {
    std::string_view key;
    std::string_view label;
};

constexpr std::array<FixedLabel, 3> UI_LANGUAGE_LABELS = {{
    {"ui-lang:zh-CN", "简体中文"},
    {"ui-lang:zh-TW", "繁体中文"},
    {"ui-lang:en", "English"},
}};

constexpr std::string_view UNKNOWN_LABEL = "?";

constexpr std::array<std::string_view, 5> RECOGNITION_CODES = {"auto", "zh-cn", "en-us", "zh-hk",
                                                               "zh-cn-yue"};
constexpr std::array<std::string_view, 3> UI_CODES = {"zh-CN", "zh-TW", "en"};

constexpr std::string_view LANG_PREFIX = "lang:";
constexpr std::string_view UI_LANG_PREFIX = "ui-lang:";

std::vector<LanguageMenuItem> build_check_items(std::span<const std::string_view> codes,
                                                std::string_view prefix,
                                                std::string_view ui_language,
                                                std::string_view checked_code) {
    std::vector<LanguageMenuItem> items;
    items.reserve(codes.size());
    for (auto code : codes) {
        std::string id = std::string(prefix) + std::string(code);
        auto label = tray_label(id, ui_language);
        auto item = shell::MenuEntry::check_item(id, label, true, code == checked_code);
        if (!item) {
            fatal("Failed to create a tray menu item", item.error());
        }
        items.push_back({std::string(code), std::move(*item)});
    }
    return items;
}

[[nodiscard]] Result<shell::MenuEntry> plain_item(std::string_view id,
                                                  std::string_view ui_language) {
    return shell::MenuEntry::item(std::string(id), tray_label(id, ui_language), true);
}

void show_main_window(const shell::App& app, std::string_view id) {
    auto window = app.window("main");
    if (!window) {
        return;
    }
    // Both fail only for a main window closed meanwhile, which leaves nothing to show.
    (void)window->show();
    (void)window->set_focus();
    (void)app.emit("tray-menu", std::string(id)); // emit to every window reports no failure
}

void change_ui_language(const TrayMenuState& state, const shell::App& app, std::string code) {
    update_settings([&](AppSettings& settings) { settings.ui_language = code; });
    relabel_tray(state, code);
    (void)app.emit("ui-language-changed", code); // emit to every window reports no failure
}

void change_language(const TrayMenuState& state, const shell::App& app, std::string code) {
    update_settings([&](AppSettings& settings) { settings.language = code; });
    for (const auto& entry : state.language_items) {
        (void)entry.item.set_checked(entry.code == code); // a check item: cannot fail
    }
    (void)app.emit("language-changed", code); // emit to every window reports no failure
}

} // namespace

std::string_view tray_label(std::string_view key, std::string_view ui_language) {
    for (const auto& row : MAIN_LABELS) {
        if (row.key != key) {
            continue;
        }
        for (std::size_t i = 0; i < UI_LANGUAGES.size(); ++i) {
            if (UI_LANGUAGES[i] == ui_language) {
                return row.labels[i];
            }
        }
        return UNKNOWN_LABEL;
    }
    for (const auto& row : RECOGNITION_LABELS) {
        if (row.key == key) {
            return ui_language == "zh-CN" || ui_language == "zh-TW" ? row.chinese : row.other;
        }
    }
    for (const auto& row : UI_LANGUAGE_LABELS) {
        if (row.key == key) {
            return row.label;
        }
    }
    return UNKNOWN_LABEL;
}

std::vector<LanguageMenuItem> build_language_menu_items(const shell::App&,
                                                        std::string_view ui_language,
                                                        std::string_view language) {
    return build_check_items(RECOGNITION_CODES, LANG_PREFIX, ui_language, language);
}

std::vector<LanguageMenuItem> build_ui_language_menu_items(const shell::App&,
                                                           std::string_view ui_language) {
    return build_check_items(UI_CODES, UI_LANG_PREFIX, ui_language, ui_language);
}

Result<TrayMenu> build_tray_menu(const shell::App& app) {
    const std::string ui_language = load_settings().ui_language;
    auto history = plain_item("history", ui_language);
    if (!history) {
        return std::unexpected(history.error());
    }
    const std::string language = load_settings().language;
    auto language_items = build_language_menu_items(app, ui_language, language);
    std::vector<shell::MenuEntry> language_entries;
    for (const auto& entry : language_items) {
        language_entries.push_back(entry.item);
    }
    auto language_menu =
        shell::MenuEntry::submenu(tray_label("asr_lang_menu", ui_language), true, language_entries);
    if (!language_menu) {
        return std::unexpected(language_menu.error());
    }
    auto ui_items = build_ui_language_menu_items(app, ui_language);
    std::vector<shell::MenuEntry> ui_entries;
    for (const auto& entry : ui_items) {
        ui_entries.push_back(entry.item);
    }
    auto ui_menu =
        shell::MenuEntry::submenu(tray_label("ui_lang_menu", ui_language), true, ui_entries);
    if (!ui_menu) {
        return std::unexpected(ui_menu.error());
    }
    auto settings = plain_item("settings", ui_language);
    if (!settings) {
        return std::unexpected(settings.error());
    }
    auto about = plain_item("about", ui_language);
    if (!about) {
        return std::unexpected(about.error());
    }
    auto quit = plain_item("quit", ui_language);
    if (!quit) {
        return std::unexpected(quit.error());
    }
    auto menu = shell::Menu::create({*history, *language_menu, *ui_menu, *settings, *about, *quit});
    if (!menu) {
        return std::unexpected(menu.error());
    }
    return TrayMenu{
        .state =
            {
                .ui_language_items = std::move(ui_items),
                .language_items = std::move(language_items),
                .history_item = *history,
                .settings_item = *settings,
                .about_item = *about,
                .quit_item = *quit,
                .ui_language_menu = *ui_menu,
                .language_menu = *language_menu,
            },
        .menu = std::move(*menu),
    };
}

Status build_tray(const shell::App& app) {
    auto menu = build_tray_menu(app);
    if (!menu) {
        return std::unexpected(menu.error());
    }
    auto icon = shell::decode_png(generated::tray_icon_png());
    if (!icon) {
        fatal("Failed to decode the tray icon", icon.error());
    }
    auto state = std::make_shared<TrayMenuState>(menu->state);
    app.manage(state);
    TrayMenuState handler_state = *state;

    shell::TrayIconConfig config;
    config.id = std::string(TRAY_ID);
    config.icon = std::move(*icon);
    config.menu = std::move(menu->menu);
    config.menu_on_left_click = true;
    config.on_menu_event = [handler_state = std::move(handler_state)](const shell::App& app,
                                                                      const std::string& id) {
        handle_tray_menu_event(handler_state, app, id);
    };
    auto tray = shell::TrayIcon::create(app, std::move(config));
    if (!tray) {
        return std::unexpected(tray.error());
    }
    return {};
}

void relabel_tray(const TrayMenuState& state, std::string_view ui_language) {
    // Relabelling cannot fail: set_text always succeeds, and every entry given set_checked
    // below is a check item.
    (void)state.history_item.set_text(tray_label("history", ui_language));
    (void)state.settings_item.set_text(tray_label("settings", ui_language));
    (void)state.about_item.set_text(tray_label("about", ui_language));
    (void)state.quit_item.set_text(tray_label("quit", ui_language));
    (void)state.ui_language_menu.set_text(tray_label("ui_lang_menu", ui_language));
    (void)state.language_menu.set_text(tray_label("asr_lang_menu", ui_language));
    for (const auto& entry : state.ui_language_items) {
        (void)entry.item.set_checked(entry.code == ui_language); // a check item: cannot fail
    }
    for (const auto& entry : state.language_items) {
        const std::string key = std::string(LANG_PREFIX) + entry.code;
        (void)entry.item.set_text(tray_label(key, ui_language)); // set_text cannot fail
    }
}

void handle_tray_menu_event(const TrayMenuState& state, const shell::App& app,
                            std::string_view id) {
    if (id == "quit") {
        app.exit(0);
        return;
    }
    if (id == "history" || id == "settings" || id == "about") {
        show_main_window(app, id);
        return;
    }
    if (id.starts_with(UI_LANG_PREFIX)) {
        change_ui_language(state, app, std::string(id.substr(UI_LANG_PREFIX.size())));
        return;
    }
    if (id.starts_with(LANG_PREFIX)) {
        change_language(state, app, std::string(id.substr(LANG_PREFIX.size())));
    }
}

} // namespace quorvel
