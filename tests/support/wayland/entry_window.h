// The Wayland entry window (entry_window_main.cpp) as a child process of the test, on a
// compositor of the test's (sway, KWin): what it reports is read back from its output file.
//
// Threads: the test's main thread.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class EntryWindow {
public:
    // Starts the window with the compositor's client environment `env` (and `extra_env`
    // added to it), its reports in `folder`, and waits until it has the keyboard focus.
    [[nodiscard]] static Result<std::unique_ptr<EntryWindow>>
    start(const std::map<std::string, std::string>& env, const std::filesystem::path& folder,
          const std::map<std::string, std::string>& extra_env = {});

    // The entry's text as last reported.
    [[nodiscard]] std::string text() const;
    // Whether the window had the keyboard focus at its last report.
    [[nodiscard]] bool focused() const;
    // How often it reported losing the focus.
    [[nodiscard]] int focus_losses() const;
    // The keyval names of the key presses the entry got, with their modifier masks.
    struct Key {
        std::string name;
        unsigned state = 0;
    };
    [[nodiscard]] std::vector<Key> keys() const;
    // Waits until the text is `expected`; false on timeout.
    bool wait_for_text(const std::string& expected,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    [[nodiscard]] pid_t pid() const { return m_process.pid(); }

private:
    EntryWindow(ChildProcess process, std::filesystem::path output)
        : m_process(std::move(process))
        , m_output(std::move(output)) {}
    [[nodiscard]] std::vector<std::string> lines() const;

    ChildProcess m_process;
    std::filesystem::path m_output;
};

// The path of the entry window program (built beside the test support).
[[nodiscard]] std::filesystem::path entry_window_program();

} // namespace quorvel::test
