// One quorvel of an end-to-end test, with a temp HOME of its own, on whatever desktop the
// test made (an X server, sway, KWin): the desktop gives its environment and its sound
// configuration. The program is quorvel linked with a speech host at a fixed loopback port
// (QUORVEL_E2E_SPEECH_PORT), which a TcpRelay joins to each scripted speech service. It is
// a child stopped by its own id.
#pragma once

#include "tests/support/common/child_process.h"
#include "tests/support/common/files.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/common/wait_until.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {

using namespace std::chrono_literals;

inline constexpr std::uint16_t SPEECH_PORT = QUORVEL_E2E_SPEECH_PORT;
inline constexpr const char* QUORVEL_BINARY = QUORVEL_E2E_BINARY;
inline constexpr const char* TOKEN = "e2e-token-42";

inline std::string asr_event(const std::string& event, const std::string& text = {},
                             const std::string& sid = {}) {
    if (text.empty()) {
        return R"({"event":")" + event + R"("})";
    }
    return R"({"event":")" + event + R"(","result":{"result":")" + text + R"(","sentence_id":")" +
           sid + R"("}})";
}

// What a program started on a test's desktop gets from it.
struct ProgramDesktop {
    virtual ~ProgramDesktop() = default;
    // The whole environment of a program whose HOME is `home`: the display, the session
    // bus, the sound server, the test CA.
    virtual std::map<std::string, std::string>
    program_env(const std::filesystem::path& home) const = 0;
    // The ALSA configuration that routes the program's sound to the test's server.
    virtual std::filesystem::path asoundrc() const = 0;
};

// One quorvel with a temp HOME of its own.
class Program {
public:
    // `settings` is the settings.json the program starts with; `prepare` may put more into
    // its data folder first, `extra_env` is added to (or replaces in) its environment, and
    // `binary` is the program to run.
    explicit Program(const ProgramDesktop& desktop,
                     const std::string& settings = R"({"ptt_key": "RightCtrl"})",
                     const std::function<void(const std::filesystem::path& data_dir)>& prepare = {},
                     const std::map<std::string, std::string>& extra_env = {},
                     const std::string& binary = QUORVEL_BINARY)
        : m_binary(binary) {
        std::filesystem::copy_file(desktop.asoundrc(), m_home.path() / ".asoundrc");
        std::filesystem::create_directories(m_home.path() / ".quorvel");
        std::ofstream(m_home.path() / ".quorvel" / "settings.json") << settings;
        if (prepare) {
            prepare(m_home.path() / ".quorvel");
        }
        m_env = desktop.program_env(m_home.path());
        for (const auto& [name, value] : extra_env) {
            m_env[name] = value;
        }
        auto child = ChildProcess::spawn({m_binary}, m_env, m_home.path(), "quorvel");
        if (child) {
            m_child = std::make_unique<ChildProcess>(std::move(*child));
        }
    }
    // A second start with the same HOME and environment, which hands over to the running
    // program (its main window is shown); true when it exited with 0.
    bool start_again() const {
        auto second = ChildProcess::spawn({m_binary}, m_env, m_home.path(), "quorvel-again");
        if (!second) {
            return false;
        }
        auto status = second->wait(20s);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    // What the program wrote to its standard error so far.
    std::string stderr_text() const { return m_child ? m_child->stderr_text() : ""; }
    ~Program() {
        if (m_child) {
            m_child->stop();
        }
    }

    bool started() const { return m_child != nullptr; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    // Sends `signal` and waits for the end; the wait status (nothing when it did not end).
    std::optional<int> stop_with(int signal) {
        if (!m_child) {
            return std::nullopt;
        }
        kill(m_child->pid(), signal);
        return m_child->wait(20s);
    }
    const std::filesystem::path& home() const { return m_home.path(); }
    std::string log() const {
        return read_file(m_home.path() / ".quorvel" / "logs" / "quorvel.log");
    }
    bool logged(const std::string& line) const { return log().find(line) != std::string::npos; }
    bool wait_log(const std::string& line, std::chrono::milliseconds limit = 20s) const {
        return wait_until([&] { return logged(line); }, limit);
    }
    // Rows of the history as "text|model|duration_ms", read with the sqlite3 tool.
    std::vector<std::string> rows() const {
        const auto db = m_home.path() / ".quorvel" / "history.db";
        if (!std::filesystem::exists(db)) {
            return {};
        }
        auto child = ChildProcess::spawn(
            {"sqlite3", "-readonly", db.string(),
             "SELECT text || '|' || model || '|' || IFNULL(duration_ms, '') FROM transcriptions "
             "ORDER BY id"},
            {{"PATH", "/usr/bin:/bin"}}, m_home.path(), "sqlite3");
        if (!child || !child->wait(10s)) {
            return {};
        }
        std::vector<std::string> out;
        std::stringstream lines(child->stdout_text());
        for (std::string line; std::getline(lines, line);) {
            out.push_back(line);
        }
        return out;
    }
    std::string diagnostics() const {
        return "log:\n" + log() + "\nstderr:\n" + (m_child ? m_child->stderr_text() : "");
    }

private:
    std::string m_binary;
    TempDir m_home;
    std::map<std::string, std::string> m_env;
    std::unique_ptr<ChildProcess> m_child;
};

} // namespace quorvel::test
