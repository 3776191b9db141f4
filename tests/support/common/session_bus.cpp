#include "tests/support/common/session_bus.h"

#include "tests/support/common/wait_until.h"

#include <fstream>
#include <map>
#include <vector>

namespace quorvel::test {

Result<DbusSession> DbusSession::start(const std::filesystem::path& work_dir, bool activation) {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"}, {"HOME", work_dir.string()}};
    std::vector<std::string> argv{"dbus-daemon", "--nofork", "--nopidfile", "--print-address=1"};
    if (activation) {
        argv.push_back("--session");
        argv.push_back("--address=unix:dir=" + work_dir.string());
    } else {
        // The session bus's own rules, without any service directory.
        const auto config = work_dir / "dbus-session.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC"
               " \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir="
            << work_dir.string()
            << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        argv.push_back("--config-file=" + config.string());
    }
    auto daemon = ChildProcess::spawn(argv, env, work_dir, "dbus-daemon");
    if (!daemon) {
        return std::unexpected(daemon.error());
    }
    std::string address;
    const bool ready = wait_until(
        [&] {
            address = daemon->stdout_text();
            return address.find('\n') != std::string::npos || !daemon->running();
        },
        std::chrono::seconds(10));
    if (!ready || address.find('\n') == std::string::npos) {
        return fail("dbus-daemon did not start", daemon->stderr_text());
    }
    address = address.substr(0, address.find('\n'));
    return DbusSession(std::move(*daemon), address);
}

} // namespace quorvel::test
