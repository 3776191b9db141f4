// Clipboard text. The program stays the owner of what it writes (the data is served on
// request), so a later paste into another application finds the text even though no
// clipboard manager keeps a copy.
//
// Threads: callable from any thread; a backend that needs the main thread posts its work
// there and the caller waits for it.
#pragma once

#include "platform/common/error.h"

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform::wayland {
class DataControlClipboard;
}

namespace quorvel::shell {

struct AppShared;

// A backend of the facility: one per file.
class ClipboardBackend {
public:
    virtual ~ClipboardBackend() = default;
    [[nodiscard]] virtual Status write_text(std::string text) = 0;
    // The clipboard's current text (ours or another owner's); fails when it holds none.
    [[nodiscard]] virtual Result<std::string> read_text() = 0;
};

using ClipboardBackendFactory =
    std::function<Result<std::unique_ptr<ClipboardBackend>>(std::weak_ptr<AppShared> app)>;

class Clipboard {
public:
    explicit Clipboard(std::unique_ptr<ClipboardBackend> backend)
        : m_backend(std::move(backend)) {}
    [[nodiscard]] Status write_text(std::string text) {
        return m_backend->write_text(std::move(text));
    }
    [[nodiscard]] Result<std::string> read_text() { return m_backend->read_text(); }

private:
    std::unique_ptr<ClipboardBackend> m_backend;
};

// GTK's CLIPBOARD selection (clipboard.cpp). On Wayland GTK sets the selection only while
// one of the program's surfaces has the keyboard focus, which the overlay never takes.
[[nodiscard]] Result<std::unique_ptr<ClipboardBackend>>
gtk_clipboard_backend(std::weak_ptr<AppShared> app);

// The Wayland clipboard set without focus through data-control (clipboard_wlr.cpp), on the
// program's one `clipboard`, which the key simulator that pastes through it may share: the
// text written stays the clipboard's while that object lives and no one else sets one.
[[nodiscard]] ClipboardBackendFactory
data_control_clipboard_backend(std::shared_ptr<platform::wayland::DataControlClipboard> clipboard);

} // namespace quorvel::shell
