// The desktop of one start-up test: a private Xvfb, session bus, HOME, runtime folder and
// temp folder (TMPDIR), and the real program started in it.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/common/files.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/x11/xvfb.h"

#include <sys/wait.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#ifndef QUORVEL_BINARY
#error "QUORVEL_BINARY must name the program under test"
#endif

namespace quorvel::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One desktop per test: X server, session bus, HOME and runtime folder of its own.
class Desktop {
public:
    Desktop() {
        auto server = XvfbServer::start();
        EXPECT_TRUE(server) << server.error().text();
        m_xvfb.emplace(std::move(*server));
        fs::create_directories(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        fs::create_directories(home());
        fs::create_directories(temp());
        auto bus = DbusSession::start(m_root.path(), false);
        EXPECT_TRUE(bus) << bus.error().text();
        m_bus.emplace(std::move(*bus));
    }

    fs::path home() const { return m_root.path() / "home"; }
    fs::path runtime() const { return m_root.path() / "run"; }
    // The program's temp folder: nothing else writes there, so what it holds is the
    // program's.
    fs::path temp() const { return m_root.path() / "tmp"; }
    fs::path data_dir() const { return home() / ".quorvel"; }
    fs::path log_file() const { return data_dir() / "logs" / "quorvel.log"; }
    const std::string& display() const { return m_xvfb->display(); }
    const std::string& bus() const { return m_bus->address(); }

    // The program under test, or another copy of it (an installed one, say), with
    // `extra` added to its environment.
    ChildProcess start(const std::string& name, const fs::path& program = QUORVEL_BINARY,
                       const std::map<std::string, std::string>& extra = {}) {
        std::map<std::string, std::string> env{
            {"PATH", "/usr/bin:/bin"},
            {"HOME", home().string()},
            {"XDG_RUNTIME_DIR", runtime().string()},
            {"TMPDIR", temp().string()},
            {"DISPLAY", display()},
            {"DBUS_SESSION_BUS_ADDRESS", bus()},
            {"NO_AT_BRIDGE", "1"},
            {"GDK_BACKEND", "x11"},
            {"LANG", "C.UTF-8"},
        };
        env.insert(extra.begin(), extra.end());
        auto child = ChildProcess::spawn({program.string()}, env, m_root.path(), name, home());
        EXPECT_TRUE(child) << child.error().text();
        return std::move(*child);
    }

    bool wait_for_log(const std::string& line, std::chrono::milliseconds timeout = 30s) {
        return wait_until([&] { return read_file(log_file()).find(line) != std::string::npos; },
                          timeout);
    }

    XProbe probe() {
        auto p = XProbe::open(display());
        EXPECT_TRUE(p) << p.error().text();
        return std::move(*p);
    }

private:
    TempDir m_root;
    std::optional<XvfbServer> m_xvfb;
    std::optional<DbusSession> m_bus;
};

inline constexpr const char* STARTED = "[quorvel_lib][INFO] Quorvel started. Shortcut: \n";

inline std::optional<XProbe::TopLevel> main_window(XProbe& probe) {
    return probe.find("Quorvel");
}

inline std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        std::error_code ec;
        if (entry.path().filename() == "quorvel.log") {
            continue; // the running instance's own threads may still be writing to it
        }
        names.push_back(
            entry.path().string() + ":" +
            std::to_string(entry.is_regular_file() ? fs::file_size(entry.path(), ec) : 0) + ":" +
            std::to_string(fs::last_write_time(entry.path(), ec).time_since_epoch().count()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace quorvel::test
