// The web-page shortcut: a global shortcut (the `web_shortcut` setting) that opens the
// `web_url` setting, or default_web_url() when that is empty, in the system browser.
//
// Contract:
// - open_web_page logs under "quorvel_lib::web_window"; the registration and the handler
//   under "quorvel_lib".
// - Everything here runs on the main thread: the registrations from the setup hook and the
//   commands, the handler from the global-shortcut facility.
// - Presses less than 500 ms after the last accepted one are ignored (LAST_WEB_SHORTCUT_MS).
// - The facility is the WebPagePorts managed in the state registry: start-up registers the
//   shell's (global shortcuts, opener, the system clock), tests scripted ones.
#pragma once

#include "shell/app.h"
#include "shell/global_shortcut.h"
#include "src/data/settings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace quorvel {

// Milliseconds since 1970 UTC of the last accepted press; 0 at start. Atomic, seq_cst.
extern std::atomic<std::uint64_t> LAST_WEB_SHORTCUT_MS;

struct WebPagePorts {
    std::function<Status(const shell::Shortcut&, shell::ShortcutHandler)> register_shortcut;
    std::function<Status(const shell::Shortcut&)> unregister_shortcut;
    std::function<Status(std::string_view url)> open_url;
    std::function<std::uint64_t()> now_ms; // wall clock
    std::chrono::milliseconds debounce{500};
};

// The managed WebPagePorts (fatal when none is managed).
WebPagePorts web_page_ports(const shell::App& app);

void register_web_shortcut(const shell::App& app, const AppSettings& settings);
void change_web_shortcut(const shell::App& app, const std::string& old_shortcut,
                         const AppSettings& settings);
void handle_web_shortcut(const shell::App& app, const shell::Shortcut& shortcut,
                         shell::ShortcutState state);
void open_web_page(const shell::App& app, const std::string& url);

// `web_url` of the settings, or default_web_url() when it is empty.
std::string web_page_url(const AppSettings& settings);

} // namespace quorvel
