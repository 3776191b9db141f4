// The Wayland entry window (tests/support/wayland/entry_window.h) run as a client of a KWin
// session: a child process stopped by its pid, whose reports the test reads.
#pragma once

#include "platform/common/error.h"
#include "tests/support/kwin/kwin_session.h"
#include "tests/support/wayland/entry_window.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class EntryTarget {
public:
    // Starts it and waits until its window has the keyboard focus.
    [[nodiscard]] static Result<EntryTarget> start(const KwinSession& session,
                                                   const std::filesystem::path& work_dir);

    // The entry's text as last reported.
    [[nodiscard]] std::string text() const { return m_window->text(); }
    // Waits until the reported text is `expected`; false (leaving it as it is) on timeout.
    bool wait_text(const std::string& expected,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        return m_window->wait_for_text(expected, timeout);
    }
    // The key presses the entry got, in order.
    [[nodiscard]] std::vector<EntryWindow::Key> keys() const { return m_window->keys(); }
    // How often the window lost the keyboard focus.
    [[nodiscard]] int focus_losses() const { return m_window->focus_losses(); }

private:
    explicit EntryTarget(std::unique_ptr<EntryWindow> window)
        : m_window(std::move(window)) {}
    std::unique_ptr<EntryWindow> m_window;
};

} // namespace quorvel::test
