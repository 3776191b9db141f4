// The entry target (entry_target_main.cpp) run as a client of a KWin session: a child
// process stopped by its pid, whose reports the test reads.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"
#include "tests/support/kwin/kwin_session.h"

#include <chrono>
#include <string>
#include <vector>

namespace quorvel::test {

class EntryTarget {
public:
    // Starts it and waits until its window has the keyboard focus.
    static Result<EntryTarget> start(const KwinSession& session,
                                     const std::filesystem::path& work_dir);

    // The entry's text as last reported.
    [[nodiscard]] std::string text() const;
    // Waits until the reported text is `expected`; false (leaving it as it is) on timeout.
    bool wait_text(const std::string& expected,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The "KEY" lines, in order.
    [[nodiscard]] std::vector<std::string> keys() const;

private:
    explicit EntryTarget(ChildProcess child)
        : m_child(std::move(child)) {}
    ChildProcess m_child;
};

} // namespace quorvel::test
