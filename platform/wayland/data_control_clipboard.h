// The clipboard, set and read through the wlroots data-control protocol on a Wayland
// connection of its own. sway and KWin 5.27 both announce zwlr_data_control_manager_v1.
// GTK on Wayland sets the selection only with the serial of an input event on a focused
// surface of ours, and the program's windows never take the focus from the application the
// text goes to: data-control needs no focus at all.
//
// The text set stays the clipboard's for as long as this object lives and no other client
// sets one: the compositor asks us for it at each paste, and we serve it as an X11
// clipboard owner does. The program makes one and shares it between the shell's clipboard
// facility and the key simulator that pastes through it, so both see the same owner.
//
// Threads: every call from any thread. The compositor's events are handled on the
// connection's dispatch thread; each read of our text is written by a short thread of its
// own, so a slow reader never holds up the events.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform::wayland {

class DataControlClipboard {
public:
    // `display` empty: $WAYLAND_DISPLAY. Fails when the compositor cannot be reached or
    // offers no data-control.
    [[nodiscard]] static Result<std::unique_ptr<DataControlClipboard>>
    open(const std::string& display = {});
    ~DataControlClipboard();
    DataControlClipboard(const DataControlClipboard&) = delete;
    DataControlClipboard& operator=(const DataControlClipboard&) = delete;

    // Makes `text` the clipboard's content; returns once the compositor has taken it, so a
    // paste from then on gets it. Fails once the compositor has withdrawn the seat's device.
    [[nodiscard]] Status set_text(std::string text);
    // The clipboard's text now, whoever set it (ours without a trip to the compositor);
    // none when it is empty or offers no text. Fails when the owner does not send its text
    // within `timeout`.
    [[nodiscard]] Result<std::optional<std::string>>
    text(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // How many times a client has finished reading a text of ours, so a caller can wait
    // until a paste has fetched one before it sets the next.
    [[nodiscard]] std::uint64_t reads() const;
    // Waits until reads() exceeds `seen`; false when `timeout` passed first.
    [[nodiscard]] bool wait_read(std::uint64_t seen, std::chrono::milliseconds timeout) const;

    // Defined in the source file; named here so that its listeners can reach it.
    struct State;

private:
    explicit DataControlClipboard(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace quorvel::platform::wayland
