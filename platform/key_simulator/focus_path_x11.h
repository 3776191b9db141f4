// The windows the keyboard focus passes through on an X server, so the text output can tell
// whose window a key would reach, and where the core pointer is.
//
// Threads: the caller's connection, used by one thread at a time.
#pragma once

#include "platform/key_simulator/error_trap_x11.h"

#include <cstdint>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

namespace quorvel::platform::x11 {

// Where the core pointer is: the child of the window asked about that holds it (0 for none)
// and its place on the screen.
struct PointerPlace {
    std::uint64_t child = 0;
    int x = 0;
    int y = 0;
};
// None when the pointer is on another screen than `window`.
std::optional<PointerPlace> pointer_in(Display* display, std::uint64_t window);

// The window that has the core keyboard's focus and its ancestors below the root, innermost
// first. While the focus is PointerRoot or None, keys go to the window under the pointer:
// then the windows under the core pointer, the deepest first. Empty when the focus is on the
// root itself or the windows change while they are being looked at.
std::vector<std::uint64_t> focus_path(Display* display, ErrorTrap& errors);

} // namespace quorvel::platform::x11
