// The real program under a private X server, session bus, keyring, PulseAudio server and
// scripted speech service: push-to-talk dictations from the key press to the history row.
//
// The program is a second build of quorvel whose speech host is the loopback relay's fixed
// port; each test starts its own speech service behind the relay, its own temp HOME and
// its own quorvel, and stops every process by its id.
#include "tests/e2e/dictation/overlay_probe.h"
#include "tests/e2e/dictation/pulse_fixture.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/target_window.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

constexpr std::uint16_t SPEECH_PORT = QUORVEL_E2E_SPEECH_PORT;
constexpr const char* QUORVEL_BINARY = QUORVEL_E2E_BINARY;
constexpr unsigned RIGHT_CTRL = 105;
constexpr const char* TOKEN = "e2e-token-42";

// Xvfb with the 1920 x 1080 screen the overlay's placement is specified on; it reports its
// own free display number (-displayfd), so parallel tests never share one.
class Display1080 {
public:
    static Result<Display1080> start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return fail("pipe", std::strerror(errno));
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 3);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                   "1920x1080x24", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        for (char c = 0;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            return fail("Xvfb did not report a display");
        }
        return Display1080(pid, ":" + number);
    }
    Display1080(Display1080&& other) noexcept
        : m_pid(std::exchange(other.m_pid, -1))
        , m_name(std::move(other.m_name)) {}
    ~Display1080() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& name() const { return m_name; }

private:
    Display1080(pid_t pid, std::string name)
        : m_pid(pid)
        , m_name(std::move(name)) {}
    pid_t m_pid;
    std::string m_name;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string asr_event(const std::string& event, const std::string& text = {},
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
    std::optional<Display1080> display;
    std::unique_ptr<PulseFixture> pulse;
    std::unique_ptr<TempDir> work;
    std::optional<DbusSession> bus;
    std::unique_ptr<ChildProcess> keyring;
    std::optional<TestPki> pki;
    std::filesystem::path speech_wav;

    std::map<std::string, std::string> base_env(const std::filesystem::path& home) const {
        std::map<std::string, std::string> env = pulse->environment();
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = home.string();
        env["DISPLAY"] = display->name();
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
        auto x = Display1080::start();
        if (!x) {
            return std::unexpected(x.error());
        }
        display.emplace(std::move(*x));
        auto p = PulseFixture::start();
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
        if (!init_gtk(display->name())) {
            return fail("GTK cannot open the test display");
        }
        return {};
    }
};

Desktop* DESKTOP = nullptr;

// One quorvel with a temp HOME of its own.
class Program {
public:
    explicit Program(Desktop& desktop, std::string ptt_key = "RightCtrl") {
        std::filesystem::copy_file(desktop.pulse->asoundrc(), m_home.path() / ".asoundrc");
        std::filesystem::create_directories(m_home.path() / ".quorvel");
        std::ofstream(m_home.path() / ".quorvel" / "settings.json")
            << R"({"ptt_key": ")" << ptt_key << R"("})";
        auto env = desktop.base_env(m_home.path());
        env["SSL_CERT_FILE"] = desktop.pki->ca_cert.string();
        auto child = ChildProcess::spawn({QUORVEL_BINARY}, env, m_home.path(), "quorvel");
        if (child) {
            m_child = std::make_unique<ChildProcess>(std::move(*child));
        }
    }
    ~Program() {
        if (m_child) {
            m_child->terminate();
        }
    }

    bool started() const { return m_child != nullptr; }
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
    TempDir m_home;
    std::unique_ptr<ChildProcess> m_child;
};

class DictationE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        DESKTOP = new Desktop();
        if (Status started = DESKTOP->start(); !started) {
            s_failure = started.error().text();
        }
    }
    static void TearDownTestSuite() {
        delete DESKTOP;
        DESKTOP = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(s_failure, "") << "the test desktop did not start";
        auto injector = KeyInjector::open(DESKTOP->display->name());
        ASSERT_TRUE(injector) << injector.error().text();
        keys.emplace(std::move(*injector));
        ASSERT_TRUE(DESKTOP->store_token(TOKEN));
    }

    // A speech service with `script` behind the fixed port.
    void serve(std::vector<Step> script) {
        auto service = SpeechService::start(
            {DESKTOP->pki->server.cert, DESKTOP->pki->server.key, std::move(script)});
        ASSERT_TRUE(service) << service.error().text();
        speech = std::move(*service);
        auto r = TcpRelay::start(SPEECH_PORT, speech->port());
        ASSERT_TRUE(r) << r.error().text();
        relay = std::move(*r);
    }

    // Waits while the GTK loop runs, so the target window takes the keys typed into it.
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return TargetWindow::run_until(done, limit);
    }

    inline static std::string s_failure;
    std::optional<KeyInjector> keys;
    std::unique_ptr<SpeechService> speech;
    std::unique_ptr<TcpRelay> relay;
};

TEST_F(DictationE2E, HeldKeyTypesEachSentenceAndReleaseStoresTheRow) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_binary(3), Step::text(asr_event("SentenceEnd", "Hello there.", "s1")),
           Step::wait_binary(6), Step::text(asr_event("SentenceEnd", " Second one.", "s2")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.started());
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());

    const auto pressed_at = std::chrono::steady_clock::now();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(wait_until([] { return find_overlay(DESKTOP->display->name()).has_value(); }, 10s));
    const Placed overlay = *find_overlay(DESKTOP->display->name());
    EXPECT_EQ(overlay.x, 800);
    EXPECT_EQ(overlay.y, 952);

    std::thread speaker([] { (void)DESKTOP->pulse->play(DESKTOP->speech_wav); });
    // Both sentences are final while the key is still held; the hold ends after both.
    const bool finals =
        pump_until([&] { return quorvel.logged("ASR on_final callback: Second one."); }, 30s);
    speaker.join();
    ASSERT_TRUE(finals) << quorvel.diagnostics();
    keys->release(RIGHT_CTRL);
    const auto released_at = std::chrono::steady_clock::now();

    // Keys typed under the held Ctrl would reach the window as shortcuts, so the output
    // puts the sentences in once the key is up: each one, in order, exactly as recognised.
    const std::string expected = "Hello there.Second one.";
    EXPECT_TRUE(pump_until([&] { return target.text() == expected; }, 30s))
        << "target holds \"" << target.text() << "\"\n"
        << quorvel.diagnostics();
    ASSERT_TRUE(wait_until([&] { return !quorvel.rows().empty(); }, 40s)) << quorvel.diagnostics();
    const std::vector<std::string> rows = quorvel.rows();
    ASSERT_EQ(rows.size(), 1u);
    const std::string prefix = "Hello there. Second one.|official-asr|";
    ASSERT_TRUE(rows[0].starts_with(prefix)) << rows[0];
    const long duration = std::stol(rows[0].substr(prefix.size()));
    const long held =
        std::chrono::duration_cast<std::chrono::milliseconds>(released_at - pressed_at).count();
    EXPECT_NEAR(duration, held, 1500)
        << "recorded " << duration << " ms of a " << held << " ms hold";
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->name()); }, 10s));

    // The audio reached the service as PCM, with the token in the query.
    const auto connections = speech->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].target, std::string("/asr/ws?dt=") + TOKEN + "&platform=huoshan");
    std::size_t binaries = 0;
    for (const auto& frame : connections[0].frames) {
        binaries += frame.kind == ReceivedFrame::Kind::Binary;
    }
    EXPECT_GE(binaries, 6u);
    // Nothing was put in twice: the fallback saw the sentences.
    EXPECT_TRUE(
        pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s));
    EXPECT_EQ(target.text(), "Hello there.Second one.");
}

TEST_F(DictationE2E, SentenceOfTheFinalPhaseIsTypedOnce) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_text("StopTranscription"),
           Step::text(asr_event("SentenceEnd", "Only at the end.", "s1")),
           Step::text(asr_event("TranscriptionCompleted"))});
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(speech->wait_frames(0, 4, 20s));
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(pump_until([&] { return !quorvel.rows().empty(); }, 40s)) << quorvel.diagnostics();
    EXPECT_TRUE(
        pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s));
    EXPECT_TRUE(pump_until([&] { return target.text() == "Only at the end."; }, 10s))
        << target.text();
    // Still once, after the fallback's watch is over.
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(target.text(), "Only at the end.");
}

TEST_F(DictationE2E, WithoutTokenNothingRecordsAndTheErrorIsLogged) {
    DESKTOP->clear_token();
    serve({Step::wait_text("StartTranscription")});
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Failed to start streaming: No access token held"))
        << quorvel.diagnostics();
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("PTT release: recording never started, discarding"));
    EXPECT_FALSE(quorvel.logged("Recording started"));
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->name()); }, 10s));
    EXPECT_TRUE(speech->connections().empty());
    EXPECT_TRUE(quorvel.rows().empty());
}

TEST_F(DictationE2E, UnreachableServiceEndsWithTheConnectErrorAndNoRow) {
    // No relay: nothing listens on the speech port.
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log(
        "Transcription failed: Failed to connect to ASR WebSocket (streaming)", 40s))
        << quorvel.diagnostics();
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->name()); }, 10s));
    EXPECT_TRUE(quorvel.rows().empty());
}

} // namespace
} // namespace quorvel::test
