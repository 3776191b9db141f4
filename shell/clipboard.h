// Clipboard text. The program stays the owner of what it writes (the data is served on
// request), so a later paste into another application finds the text even though no
// clipboard manager keeps a copy.
//
// Threads: callable from any thread; the GTK work is posted onto the main thread and the
// caller waits for it.
#pragma once

#include "platform/common/error.h"

#include <memory>
#include <string>

namespace quorvel::shell {

struct AppShared;

class Clipboard {
public:
    explicit Clipboard(std::weak_ptr<AppShared> app)
        : m_app(std::move(app)) {}
    [[nodiscard]] Status write_text(std::string text);
    // The clipboard's current text (ours or another owner's); fails when it holds none.
    [[nodiscard]] Result<std::string> read_text();

private:
    std::weak_ptr<AppShared> m_app;
};

} // namespace quorvel::shell
