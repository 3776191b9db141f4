// The text output's hooks on the running program: the key simulator kept in the state
// registry (created with `create_key_simulator` on first use), the shell's clipboard, and
// the shell's windows, which the output never types into.
// Shared by the dictation flow and the retry, so both type and paste through the same
// simulator state.
#pragma once

#include "shell/app.h"
#include "shell/clipboard.h"
#include "src/dictation/keystrokes.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

inline TextOutputHost app_text_output_host(const shell::App& app,
                                           platform::KeySimulatorFactory create_key_simulator,
                                           std::function<void()> reraise_overlay) {
    TextOutputHost host;
    host.find_key_simulator = [app] {
        return app.state<KeySimulatorState>();
    };
    host.register_key_simulator = [app](std::shared_ptr<KeySimulatorState> state) {
        app.manage<KeySimulatorState>(std::move(state));
    };
    host.create_key_simulator = std::move(create_key_simulator);
    host.write_clipboard = [app](std::string text) {
        (void)app.clipboard().write_text(std::move(text));
    };
    host.reraise_overlay = std::move(reraise_overlay);
    host.own_window = [app](const std::vector<std::uint64_t>& windows) {
        std::optional<std::string> label;
        for (std::size_t i = 0; i < windows.size() && !label; ++i) {
            if (auto window = app.window_by_x11_id(windows[i])) {
                label = window->label();
            }
        }
        return label;
    };
    return host;
}

// The key simulator's end, before the process leaves (on Quit and on the signals that end
// the loop): its own keyboard would otherwise stay on the X server.
inline void close_key_simulator(const shell::App& app) {
    if (auto state = app.state<KeySimulatorState>()) {
        state->close();
    }
}

} // namespace quorvel
