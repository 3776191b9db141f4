// The KWin keyboard hook as the program uses it, two things the KWin backend leaves to its
// user:
// - It follows one key, chosen with watch_key; the push-to-talk key names the key it wants
//   through the interface's watch_keys, which this passes on (the first key named).
// - Its binding goes on the hook thread, when get_message returns after post_quit; the
//   program ends its process right after post_quit, so post_quit here waits (a few seconds
//   at most) until the hook thread has left get_message, as sway's bindings are gone when
//   its post_quit returns.
//
// Threads: as the keyboard-hook contract says (keyboard_hook.h); post_quit blocks the
// calling thread while the hook thread removes the binding.
#pragma once

#include "platform/keyboard_hook/keyboard_hook.h"
#include "platform/keyboard_hook/keyboard_hook_kwin.h"

#include <memory>

namespace quorvel {

[[nodiscard]] std::shared_ptr<platform::KeyboardHook>
kwin_key_watch(std::unique_ptr<platform::KwinKeyboardHook> hook);

} // namespace quorvel
