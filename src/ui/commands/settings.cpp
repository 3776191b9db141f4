#include "src/ui/commands/settings.h"

#include "platform/log/log.h"
#include "src/data/log_targets.h"
#include "src/dictation/push_to_talk.h"
#include "src/ui/commands/ports.h"
#include "src/ui/tray.h"
#include "src/ui/web_shortcut.h"

#include <nlohmann/json.hpp>

namespace quorvel::command_bodies {

namespace {

using nlohmann::json;

// Unregisters a shortcut text; a text that does not parse or is not registered is ignored.
void unregister_text(const CommandPorts& ports, const std::string& text) {
    if (auto shortcut = shell::parse_shortcut(text)) {
        (void)ports.unregister_shortcut(*shortcut); // not registered: nothing to remove
    }
}

} // namespace

Result<std::string> get_settings(const CommandArgs&) {
    return serialize_settings_compact(load_settings());
}

Result<std::string> save_settings(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings& received = *args.settings;
    AppSettings old;
    update_settings([&](AppSettings& stored) {
        old = stored;
        AppSettings next = received;
        // The page only echoes these; their own commands may have changed them since.
        next.overlay_rx = stored.overlay_rx;
        next.overlay_ry = stored.overlay_ry;
        next.launch_at_login = stored.launch_at_login;
        stored = std::move(next);
    });
    if (received.shortcut != old.shortcut) {
        ports.change_dictation_shortcut(*args.app, old.shortcut, received);
    }
    if (received.ptt_key != old.ptt_key) {
        ports.set_ptt_key(received.ptt_key);
    }
    if (received.web_shortcut != old.web_shortcut) {
        change_web_shortcut(*args.app, old.web_shortcut, received);
    }
    return null_reply();
}

Result<std::string> pause_shortcut(const CommandArgs& args) {
    SHORTCUTS_PAUSED.store(true);
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings settings = load_settings();
    unregister_text(ports, settings.shortcut);
    unregister_text(ports, settings.web_shortcut);
    log::info(COMMANDS_TARGET, "Shortcuts paused for capture");
    return null_reply();
}

Result<std::string> resume_shortcut(const CommandArgs& args) {
    SHORTCUTS_PAUSED.store(false);
    const CommandPorts ports = command_ports(*args.app);
    const AppSettings settings = load_settings();
    ports.register_dictation_shortcut(*args.app, settings);
    register_web_shortcut(*args.app, settings);
    log::info(COMMANDS_TARGET, "Shortcuts resumed");
    return null_reply();
}

Result<std::string> get_ui_language(const CommandArgs&) {
    return json(load_settings().ui_language).dump();
}

Result<std::string> set_ui_language(const CommandArgs& args) {
    const std::string& language = *args.language;
    update_settings([&](AppSettings& settings) { settings.ui_language = language; });
    if (auto tray = args.app->state<TrayMenuState>()) {
        relabel_tray(*tray, language);
    }
    command_ports(*args.app).emit("ui-language-changed", json(language));
    return null_reply();
}

Result<std::string> open_web_window(const CommandArgs& args) {
    open_web_page(*args.app, web_page_url(load_settings()));
    return null_reply();
}

Result<std::string> close_web_window_cmd(const CommandArgs&) {
    return null_reply();
}

} // namespace quorvel::command_bodies
