// A subscription of the test's own to sway's binding events: what the compositor reports,
// independent of the code under test (a binding that should be gone still shows here).
//
// Threads: one thread at a time.
#pragma once

#include "platform/sway_ipc/sway_ipc.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class BindingEvents {
public:
    [[nodiscard]] static Result<std::unique_ptr<BindingEvents>>
    subscribe(const std::string& swaysock);
    // The commands of the bindings that ran within `limit`, in order.
    std::vector<std::string> commands_within(std::chrono::milliseconds limit);

private:
    explicit BindingEvents(platform::sway::IpcSocket socket)
        : m_socket(std::move(socket)) {}
    platform::sway::IpcSocket m_socket;
};

} // namespace quorvel::test
