// Events from the wiring to every window of the program.
// Any thread: the shell posts the script to the main thread and never waits for it.
#pragma once

#include "shell/app.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace quorvel {

// A window that is gone, or whose page has not loaded yet, misses the event (the shell
// holds early ones for the page): nothing else can be done about it, so the outcome is
// not looked at.
inline void emit_to_windows(const shell::App& app, std::string_view event,
                            const nlohmann::json& payload) {
    (void)app.emit(event, payload);
}

} // namespace quorvel
