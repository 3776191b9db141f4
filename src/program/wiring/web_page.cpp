#include "src/program/wiring/web_page.h"

#include "shell/opener.h"

#include <functional>

namespace quorvel {

namespace {

[[nodiscard]] Status register_global_shortcut(const shell::App& app,
                                              const shell::Shortcut& shortcut,
                                              shell::ShortcutHandler handler) {
    auto registered = app.global_shortcut().register_shortcut(shortcut, std::move(handler));
    if (!registered) {
        return std::unexpected(registered.error());
    }
    return {};
}

[[nodiscard]] Status unregister_global_shortcut(const shell::App& app,
                                                const shell::Shortcut& shortcut) {
    return app.global_shortcut().unregister(shortcut);
}

[[nodiscard]] Status open_in_browser(const shell::App& app, std::string_view url) {
    return app.opener().open_url(url);
}

} // namespace

WebPagePorts shell_web_page_ports(const shell::App& app,
                                  std::function<std::uint64_t()> wall_clock_ms) {
    WebPagePorts ports;
    ports.register_shortcut = std::bind_front(register_global_shortcut, app);
    ports.unregister_shortcut = std::bind_front(unregister_global_shortcut, app);
    ports.open_url = std::bind_front(open_in_browser, app);
    ports.now_ms = std::move(wall_clock_ms);
    return ports;
}

} // namespace quorvel
