// The real answers behind the desktop rules (desktop_session.h): the process environment,
// sway's IPC socket, the session bus and the Wayland registry. Each probe is one short
// question with a time limit; a desktop that does not answer counts as "no".
//
// Threads: the main thread, before the toolkit starts (compose_program).
#pragma once

#include "src/program/desktop_session.h"

namespace quorvel {

// WAYLAND_DISPLAY and SWAYSOCK as this process has them.
[[nodiscard]] SessionEnvironment process_session_environment();

// A GET_VERSION over the socket, NameHasOwner and GetNameOwner on the session bus of this
// process, and one round trip to the compositor's registry.
[[nodiscard]] SessionProbes system_session_probes();

} // namespace quorvel
