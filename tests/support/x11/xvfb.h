// An Xvfb server of the test's own: it picks a free display number itself (-displayfd),
// so tests running in parallel never share one, and it is stopped by its process id.
#pragma once

#include "platform/common/error.h"

#include <string>
#include <sys/types.h>

namespace quorvel::test {

class XvfbServer {
public:
    // Starts Xvfb with one screen of `screen` ("WxHxDepth") and waits until it accepts
    // connections.
    static Result<XvfbServer> start(const std::string& screen = "1280x1024x24");

    XvfbServer(XvfbServer&& other) noexcept;
    XvfbServer& operator=(XvfbServer&&) = delete;
    XvfbServer(const XvfbServer&) = delete;
    ~XvfbServer();

    // ":N"
    [[nodiscard]] const std::string& display() const { return m_display; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    XvfbServer(pid_t pid, std::string display)
        : m_pid(pid)
        , m_display(std::move(display)) {}

    pid_t m_pid;
    std::string m_display;
};

} // namespace quorvel::test
