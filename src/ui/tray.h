// The tray icon and its menu: construction in the setup hook, the label table, and the
// menu-event handler.
//
// Threads: everything here runs on the main (GTK) thread: build_tray inside the setup
// hook, handle_tray_menu_event for every click (called by the shell's tray facility),
// relabel_tray also from the set_ui_language command. TrayMenuState has no lock for
// that reason. tray_label is pure and callable anywhere.
#pragma once

#include "platform/common/error.h"
#include "shell/app.h"
#include "shell/tray.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

struct LanguageMenuItem {
    std::string code;
    shell::MenuEntry item; // a check item
};

// The handles of the tray menu, registered in the state registry. The handler keeps a
// copy of its own; both copies share the same GTK items.
struct TrayMenuState {
    std::vector<LanguageMenuItem> ui_language_items; // zh-CN, zh-TW, en
    std::vector<LanguageMenuItem> language_items;    // auto, zh-cn, en-us, zh-hk, zh-cn-yue
    shell::MenuEntry history_item;
    shell::MenuEntry settings_item;
    shell::MenuEntry about_item;
    shell::MenuEntry quit_item;
    shell::MenuEntry ui_language_menu;
    shell::MenuEntry language_menu;
};

inline constexpr std::string_view TRAY_ID = "main";

// The label of a menu key in an interface language; "?" for what the table lacks.
[[nodiscard]] std::string_view tray_label(std::string_view key, std::string_view ui_language);

// The five recognition-language check items, checked where the code equals `language`.
// A check item that cannot be created is fatal.
[[nodiscard]] std::vector<LanguageMenuItem> build_language_menu_items(const shell::App& app,
                                                                      std::string_view ui_language,
                                                                      std::string_view language);
// The three interface-language check items, checked where the code equals `ui_language`.
[[nodiscard]] std::vector<LanguageMenuItem>
build_ui_language_menu_items(const shell::App& app, std::string_view ui_language);

// The menu of the tray with its handles (construction steps up to the menu itself): the
// settings are loaded twice, for the labels and for the check marks.
struct TrayMenu {
    TrayMenuState state;
    shell::Menu menu;
};
[[nodiscard]] Result<TrayMenu> build_tray_menu(const shell::App& app);

// Builds the menu and the icon, registers TrayMenuState. An error is fatal for the caller
// (the setup hook returns it); an icon image that cannot be decoded aborts here.
[[nodiscard]] Status build_tray(const shell::App& app);

// The menu handler: quit, the three main-window entries, and the two language choices.
// Writes no log record; every failure of a menu or window operation is ignored.
void handle_tray_menu_event(const TrayMenuState& state, const shell::App& app, std::string_view id);

// Relabels the six main entries and the recognition items for `ui_language` and checks
// the interface-language item of that code (none when the tray has no such item).
void relabel_tray(const TrayMenuState& state, std::string_view ui_language);

} // namespace quorvel
