// The program's spine: `run` (start-up), the window-event handler and the second-start
// handler. The setup hook is the composition root's (composition_root.h).
//
// Threads: run() on the main thread, never returns. handle_window_event and
// handle_second_instance are called by the shell on the main thread.
#pragma once

#include "platform/common/error.h"
#include "shell/app.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr std::string_view MAIN_WINDOW = "main";

// Start-up steps 1-8; the process ends inside (exit code of the event loop, or a fatal
// failure, or the hand-over of a second start with exit code 0).
[[noreturn]] void run();

// Close requests of the window `main` hide it and keep it; everything else is default.
void handle_window_event(const shell::Window& window, shell::WindowEvent& event);

// A second start: show and focus `main`; args and cwd are not used.
void handle_second_instance(const shell::App& app, std::vector<std::string> args, std::string cwd);

// The main window's settings (label `main`, "/", hidden, 420 x 680, min 380 x 400, no
// taskbar button, resizable, no maximize button).
shell::WindowBuilder main_window_builder(const shell::App& app);

} // namespace quorvel
