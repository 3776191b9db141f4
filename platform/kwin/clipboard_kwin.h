// The clipboard of a KWin session, set and read without keyboard focus through wlr
// data-control (KWin 5.27 announces zwlr_data_control_manager_v1). A GTK clipboard set from
// a window that has no focus is ignored on Wayland, and the program's windows never take the
// focus from the application the text goes to, so this is the one way the paste finds our
// text. It is meant to sit behind the shell's clipboard facility on KWin.
//
// The text we set stays the clipboard's content for as long as this object lives and no
// other client sets one (we serve every read, as an X11 clipboard owner does).
//
// Threads: every call may come from any thread; one thread of the object's own dispatches
// the compositor's events (the reads of our text among them) from open() to destruction.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::platform::kwin {

class DataControlClipboard {
public:
    // `display_name` empty: $WAYLAND_DISPLAY. Fails when the compositor cannot be reached
    // or offers no data-control.
    [[nodiscard]] static Result<std::unique_ptr<DataControlClipboard>>
    open(const std::string& display_name = {});
    virtual ~DataControlClipboard() = default;

    // Makes `text` the clipboard's content; returns once the compositor has taken it.
    [[nodiscard]] virtual Status set_text(std::string text) = 0;
    // How many times a client has read the text we set (any text of ours), so a caller can
    // wait until a paste has fetched it before it sets the next.
    [[nodiscard]] virtual std::uint64_t reads() const = 0;
    // Waits until reads() exceeds `seen`; false when `timeout` passed first.
    [[nodiscard]] virtual bool wait_read(std::uint64_t seen, std::chrono::milliseconds timeout) = 0;
    // The clipboard's text now, whoever set it; none when it is empty or holds no text.
    [[nodiscard]] virtual Result<std::optional<std::string>>
    text(std::chrono::milliseconds timeout = std::chrono::seconds(2)) = 0;
};

} // namespace quorvel::platform::kwin
