#include "src/program/wiring/text_output_host.h"

#include "shell/clipboard.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

std::shared_ptr<KeySimulatorState> find_key_simulator(const shell::App& app) {
    return app.state<KeySimulatorState>();
}

void register_key_simulator(const shell::App& app, std::shared_ptr<KeySimulatorState> state) {
    app.manage<KeySimulatorState>(std::move(state));
}

void write_clipboard(const shell::App& app, std::string text) {
    // A write fails only once the application has ended: nothing is pasted then either.
    (void)app.clipboard().write_text(std::move(text));
}

// The label of the first of `windows` that is one of the program's own. A simulator that
// cannot name the windows (Wayland) gives none: then GTK's word on our own windows counts.
std::optional<std::string> own_window(const shell::App& app,
                                      const std::vector<std::uint64_t>& windows) {
    if (windows.empty()) {
        auto focused = app.focused_window();
        return focused ? std::optional<std::string>(focused->label()) : std::nullopt;
    }
    std::optional<std::string> label;
    for (std::size_t i = 0; i < windows.size() && !label; ++i) {
        if (auto window = app.window_by_x11_id(windows[i])) {
            label = window->label();
        }
    }
    return label;
}

} // namespace

TextOutputHost app_text_output_host(const shell::App& app,
                                    platform::KeySimulatorFactory create_key_simulator,
                                    std::function<void()> reraise_overlay) {
    TextOutputHost host;
    host.find_key_simulator = std::bind_front(find_key_simulator, app);
    host.register_key_simulator = std::bind_front(register_key_simulator, app);
    host.create_key_simulator = std::move(create_key_simulator);
    host.write_clipboard = std::bind_front(write_clipboard, app);
    host.reraise_overlay = std::move(reraise_overlay);
    host.own_window = std::bind_front(own_window, app);
    return host;
}

void close_key_simulator(const shell::App& app) {
    if (auto state = app.state<KeySimulatorState>()) {
        state->close();
    }
}

} // namespace quorvel
