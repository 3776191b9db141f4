#include "src/ui/web_shortcut.h"

#include "platform/log/log.h"
#include "src/data/fatal.h"
#include "src/data/log_targets.h"

namespace quorvel {

std::atomic<std::uint64_t> LAST_WEB_SHORTCUT_MS{0};

WebPagePorts web_page_ports(const shell::App& app) {
    return *managed_or_fatal<WebPagePorts>(app, "WebPagePorts");
}

std::string web_page_url(const AppSettings& settings) {
    return settings.web_url.empty() ? std::string(default_web_url()) : settings.web_url;
}

void register_web_shortcut(const shell::App& app, const AppSettings& settings) {
    const std::string& text = settings.web_shortcut;
    if (text.empty()) {
        return;
    }
    auto shortcut = shell::parse_shortcut(text);
    if (!shortcut) {
        log::error(LIB_TARGET, "Invalid web shortcut '{}': {}", text, shortcut.error().text());
        return;
    }
    // A combination that is already taken is no failure of ours: it just opens nothing.
    (void)web_page_ports(app).register_shortcut(*shortcut, handle_web_shortcut);
    log::info(LIB_TARGET, "Web window shortcut registered: {}", text);
}

void change_web_shortcut(const shell::App& app, const std::string& old_shortcut,
                         const AppSettings& settings) {
    if (!old_shortcut.empty()) {
        if (auto old = shell::parse_shortcut(old_shortcut)) {
            // One that was never registered (taken by another program) needs no removing.
            (void)web_page_ports(app).unregister_shortcut(*old);
        }
    }
    register_web_shortcut(app, settings);
}

void handle_web_shortcut(const shell::App& app, const shell::Shortcut&,
                         shell::ShortcutState state) {
    if (state != shell::ShortcutState::Pressed) {
        return;
    }
    const WebPagePorts ports = web_page_ports(app);
    const std::uint64_t now = ports.now_ms();
    // Unsigned on purpose: a clock set back gives a huge difference, and the press counts.
    if (now - LAST_WEB_SHORTCUT_MS.load() < static_cast<std::uint64_t>(ports.debounce.count())) {
        return;
    }
    LAST_WEB_SHORTCUT_MS.exchange(now);
    open_web_page(app, web_page_url(load_settings()));
}

void open_web_page(const shell::App& app, const std::string& url) {
    if (auto opened = web_page_ports(app).open_url(url); !opened) {
        log::error(WEB_WINDOW_TARGET, "Failed to open URL: {}", opened.error().text());
        return;
    }
    log::info(WEB_WINDOW_TARGET, "Opened in system browser: {}", url);
}

} // namespace quorvel
