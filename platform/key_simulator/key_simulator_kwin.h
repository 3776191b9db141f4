// The KWin backend of the key simulator: KWin's fake-input protocol
// (org_kde_kwin_fake_input 4, announced to any client when KWin runs with
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 and otherwise to clients KWin trusts) types evdev keys
// into the seat's keyboard, which follows the focus by itself.
//
// - Characters are looked up in the keymap KWin gives our wl_keyboard (first layout, plain,
//   Shift and AltGr levels). KWin 5.27 gives a client neither a keymap of its own, a
//   virtual keyboard nor an input method it did not start itself, so a character the keymap
//   lacks is pasted: put on the clipboard (wlr data-control), Ctrl+V, waited for until the
//   application has read it; the clipboard's earlier text is put back at release_held_keys()
//   (the end of each output). It is never dropped.
// - The keys go through the user's seat: modifiers the user holds come with them, and KWin
//   does not tell a client without focus which keys are held. With a SharedSeat the watched
//   push-to-talk key is known; while it is held held_modifiers() reports it together with
//   MOD_WATCHED_KEY, so every output waits for its release; so it does while a global
//   shortcut of the program's may be held (see shared_seat.h).
// - Each action returns once KWin has handled its keys (a round trip).
//
// Threads: as every simulator, one thread at a time (key_simulator.h), which also runs the
// listeners of its own connection (the keymap). The clipboard and the seat it is given are
// shared: other threads use them meanwhile (the shell's clipboard facility, the key watch).
#pragma once

#include "platform/key_simulator/key_simulator.h"
#include "platform/keys/shared_seat.h"

#include <chrono>
#include <memory>
#include <string>

namespace quorvel::platform {

namespace wayland {
class DataControlClipboard;
}

struct KwinKeySimulatorOptions {
    std::string display_name; // empty: $WAYLAND_DISPLAY
    std::shared_ptr<SharedSeat> seat;
    // The clipboard characters the keymap lacks go through (the program's one, which its
    // clipboard facility shares); none: one of the simulator's own, opened at the first.
    std::shared_ptr<wayland::DataControlClipboard> clipboard;
    // How long a pasted character may take to be read by the focused application.
    std::chrono::milliseconds paste_read_timeout{1000};
    // Given to the application before and after each pasted character to take the
    // clipboard's change (GTK fetches a paste again when the clipboard changes under it).
    std::chrono::milliseconds paste_settle{50};
};

// Fails when the compositor cannot be reached or offers no fake input.
[[nodiscard]] Result<std::unique_ptr<KeySimulator>>
create_kwin_key_simulator(KwinKeySimulatorOptions options = {});

} // namespace quorvel::platform
