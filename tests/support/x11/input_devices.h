// The X server's input devices as tests look at them: master devices by name (the
// program's own typing keyboard among them), the keys a master keyboard has down, and
// whether a master pointer shows a cursor. Each call opens a connection of its own.
#pragma once

#include <string>
#include <vector>

namespace quorvel::test {

// Ids of the master keyboards (or, with `pointer`, master pointers) called `name`.
std::vector<int> master_devices(const std::string& display, const std::string& name,
                                bool pointer = false);
// Adds a master pair "<base> pointer" / "<base> keyboard", as a crashed program leaves one,
// and marks its keyboard (the server hands a freed device id out again, so a replacement
// can have the same id).
bool add_master(const std::string& display, const std::string& base);
// Whether the device `id` is a keyboard that add_master made.
bool added_by_test(const std::string& display, int id);
// Keycodes down on the keyboard paired with the master pointer `pointer` (empty: the core
// keyboard), as XQueryKeymap tells: it answers for the connection's client pointer.
std::vector<unsigned> keys_down(const std::string& display, const std::string& pointer = {});
// Whether the core keyboard auto-repeats `keycode`.
bool key_repeats(const std::string& display, unsigned keycode);
// Whether the master pointer `pointer` shows no cursor (every pixel transparent).
bool cursor_hidden(const std::string& display, const std::string& pointer);

} // namespace quorvel::test
