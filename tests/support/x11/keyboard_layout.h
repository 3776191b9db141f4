// Keyboard layouts of a test display, loaded as the server's own keymap (evdev keycodes,
// pc105), e.g. "pc+de+inet(evdev)" for German and "pc+us+inet(evdev)" for the default.
#pragma once

#include <string>

namespace quorvel::test {

// False when the server refuses the layout.
bool load_keyboard_layout(const std::string& display, const char* symbols);

} // namespace quorvel::test
