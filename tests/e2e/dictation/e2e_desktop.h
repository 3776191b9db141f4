// The private desktop of the end-to-end dictations: an X server with a 1920 x 1080 screen,
// a session bus with an unlocked keyring holding the test token, a PulseAudio server whose
// null sink is the microphone, the test PKI and a speech sample; and one quorvel with a
// temp HOME of its own. Shared by the end-to-end tests and the dictation benchmarks.
//
// The program is quorvel linked with a speech host at a fixed loopback port
// (QUORVEL_E2E_SPEECH_PORT); a TcpRelay joins that port to each scripted speech service.
// Every process is a child stopped by its own id.
#pragma once

#include "tests/support/common/files.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/pulse/pulse_server.h"
#include "tests/support/speech_service/test_pki.h"
#include "tests/support/x11/target_window.h"
#include "tests/support/x11/xvfb.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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
inline constexpr unsigned RIGHT_CTRL = 105;
inline constexpr const char* TOKEN = "e2e-token-42";

inline std::string asr_event(const std::string& event, const std::string& text = {},
                             const std::string& sid = {}) {
    if (text.empty()) {
        return R"({"event":")" + event + R"("})";
    }
    return R"({"event":")" + event + R"(","result":{"result":")" + text + R"(","sentence_id":")" +
           sid + R"("}})";
}

// Everything the tests share: one X server (GTK is initialised once per process), one
// session bus with an unlocked keyring, one PulseAudio server, the test PKI and the speech.
struct Desktop {
    // The 1920 x 1080 screen the overlay's placement is specified on.
    std::optional<XvfbServer> display;
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<TempDir> work;
    std::optional<DbusSession> bus;
    std::unique_ptr<ChildProcess> keyring;
    std::optional<TestPki> pki;
    std::filesystem::path speech_wav;

    std::map<std::string, std::string> base_env(const std::filesystem::path& home) const {
        std::map<std::string, std::string> env = pulse->environment();
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = home.string();
        env["DISPLAY"] = display->display();
        env["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        env["NO_AT_BRIDGE"] = "1";
        env["GDK_BACKEND"] = "x11";
        env["LIBGL_ALWAYS_SOFTWARE"] = "1";
        return env;
    }

    // Runs a short tool to its end; its exit status (nothing when it hung).
    std::optional<int> run(const std::vector<std::string>& argv, const std::string& name) {
        auto child =
            ChildProcess::spawn(argv, base_env(work->path() / "keyring-home"), work->path(), name);
        if (!child) {
            return std::nullopt;
        }
        auto status = child->wait(20s);
        return status ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
    }

    bool store_token(const std::string& token) {
        return run({"sh", "-c",
                    "printf %s '" + token +
                        "' | secret-tool store --label=Quorvel service com.quorvel.app account "
                        "access-token"},
                   "secret-store") == 0;
    }
    void clear_token() {
        (void)run({"secret-tool", "clear", "service", "com.quorvel.app", "account", "access-token"},
                  "secret-clear");
    }

    Status start() {
        auto x = XvfbServer::start("1920x1080x24");
        if (!x) {
            return std::unexpected(x.error());
        }
        display.emplace(std::move(*x));
        auto p = PulseServer::start(PulseServer::Clients::Children);
        if (!p) {
            return std::unexpected(p.error());
        }
        pulse = std::move(*p);
        work = std::make_unique<TempDir>();
        std::filesystem::create_directories(work->path() / "keyring-home");
        auto b = DbusSession::start(work->path());
        if (!b) {
            return std::unexpected(b.error());
        }
        bus.emplace(std::move(*b));

        // The keyring daemon stays our child (foreground); its password comes on stdin.
        auto k = ChildProcess::spawn(
            {"sh", "-c",
             "printf test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
            base_env(work->path() / "keyring-home"), work->path(), "keyring");
        if (!k) {
            return std::unexpected(k.error());
        }
        keyring = std::make_unique<ChildProcess>(std::move(*k));
        // Until the daemon owns the name, a lookup would start a second one by activation.
        const bool owned = wait_until(
            [&] {
                auto probe = ChildProcess::spawn(
                    {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                     "string:org.freedesktop.secrets"},
                    base_env(work->path() / "keyring-home"), work->path(), "name-probe");
                return probe && probe->wait(5s) &&
                       probe->stdout_text().find("boolean true") != std::string::npos;
            },
            15s);
        if (!owned) {
            return fail("the keyring did not come up");
        }

        auto made = make_test_pki(work->path() / "pki");
        if (!made) {
            return std::unexpected(made.error());
        }
        pki = std::move(*made);

        speech_wav = work->path() / "speech.wav";
        if (run({"espeak-ng", "-w", speech_wav.string(), "Hello there. Second one."}, "espeak") !=
            0) {
            return fail("espeak-ng failed");
        }
        if (!init_gtk(display->display())) {
            return fail("GTK cannot open the test display");
        }
        return {};
    }
};

inline Desktop* DESKTOP = nullptr;

// One quorvel with a temp HOME of its own.
class Program {
public:
    // `settings` is the settings.json the program starts with; `prepare` may put more into
    // its data folder first, `extra_env` is added to (or replaces in) its environment, and
    // `binary` is the program to run.
    explicit Program(Desktop& desktop, const std::string& settings = R"({"ptt_key": "RightCtrl"})",
                     const std::function<void(const std::filesystem::path& data_dir)>& prepare = {},
                     const std::map<std::string, std::string>& extra_env = {},
                     const std::string& binary = QUORVEL_BINARY)
        : m_binary(binary) {
        std::filesystem::copy_file(desktop.pulse->asoundrc(), m_home.path() / ".asoundrc");
        std::filesystem::create_directories(m_home.path() / ".quorvel");
        std::ofstream(m_home.path() / ".quorvel" / "settings.json") << settings;
        if (prepare) {
            prepare(m_home.path() / ".quorvel");
        }
        m_env = desktop.base_env(m_home.path());
        m_env["SSL_CERT_FILE"] = desktop.pki->ca_cert.string();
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
