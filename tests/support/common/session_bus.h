// A D-Bus session bus of the test's own (dbus-daemon, a child stopped by its pid), its
// socket in a folder the test owns. The test hands address() to whatever must use it
// (DBUS_SESSION_BUS_ADDRESS of a child, or of this process).
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"

#include <filesystem>
#include <string>

namespace quorvel::test {

class DbusSession {
public:
    // With `activation` off the bus starts no services on demand: nothing (the
    // accessibility bus launcher, say) outlives the test as an orphan of its daemon, and a
    // service is on the bus only once the test starts it.
    static Result<DbusSession> start(const std::filesystem::path& work_dir, bool activation = true);
    DbusSession(DbusSession&&) noexcept = default;
    DbusSession& operator=(DbusSession&&) noexcept = default;
    ~DbusSession() = default;

    [[nodiscard]] const std::string& address() const { return m_address; }
    [[nodiscard]] pid_t pid() const { return m_daemon.pid(); }

private:
    DbusSession(ChildProcess daemon, std::string address)
        : m_daemon(std::move(daemon))
        , m_address(std::move(address)) {}
    ChildProcess m_daemon;
    std::string m_address;
};

} // namespace quorvel::test
