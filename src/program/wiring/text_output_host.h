// The text output's hooks on the running program: the key simulator kept in the state
// registry (created with `create_key_simulator` on first use), the shell's clipboard, and
// the shell's windows, which the output never types into.
// Shared by the dictation flow and the retry, so both type and paste through the same
// simulator state.
//
// Threads: the hooks run on the text output's worker threads. write_clipboard and
// reraise_overlay wait for the main thread (which never waits for the output); own_window
// never waits, since the key simulator's lock is held while it is asked.
#pragma once

#include "platform/key_simulator/key_simulator.h"
#include "shell/app.h"
#include "src/dictation/keystrokes.h"

#include <functional>

namespace quorvel {

TextOutputHost app_text_output_host(const shell::App& app,
                                    platform::KeySimulatorFactory create_key_simulator,
                                    std::function<void()> reraise_overlay);

// The key simulator's end, before the process leaves (on Quit and on the signals that end
// the loop): its own keyboard would otherwise stay on the X server.
void close_key_simulator(const shell::App& app);

} // namespace quorvel
