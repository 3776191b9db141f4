// The private X11 desktop of the end-to-end dictations: an X server with a 1920 x 1080
// screen, a session bus with an unlocked keyring holding the test token, a PulseAudio
// server whose null sink is the microphone, the test PKI and a speech sample, for the
// programs (program.h) the tests start on it. Shared by the end-to-end tests and the
// dictation benchmarks. Every process is a child stopped by its own id.
#pragma once

#include "tests/e2e/dictation/program.h"
#include "tests/support/common/files.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/desktop/test_keyring.h"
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

inline constexpr unsigned RIGHT_CTRL = 105;

// Everything the tests share: one X server (GTK is initialised once per process), one
// session bus with an unlocked keyring, one PulseAudio server, the test PKI and the speech.
struct Desktop : ProgramDesktop {
    // The 1920 x 1080 screen the overlay's placement is specified on.
    std::optional<XvfbServer> display;
    std::unique_ptr<PulseServer> pulse;
    std::unique_ptr<TempDir> work;
    std::optional<DbusSession> bus;
    std::unique_ptr<TestKeyring> keyring;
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

    std::map<std::string, std::string>
    program_env(const std::filesystem::path& home) const override {
        std::map<std::string, std::string> env = base_env(home);
        env["SSL_CERT_FILE"] = pki->ca_cert.string();
        return env;
    }
    std::filesystem::path asoundrc() const override { return pulse->asoundrc(); }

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

    bool store_token(const std::string& token) { return keyring->store_token(token); }
    void clear_token() { keyring->clear_token(); }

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

        auto k = TestKeyring::start(base_env(work->path() / "keyring-home"), work->path());
        if (!k) {
            return std::unexpected(k.error());
        }
        keyring = std::move(*k);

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

} // namespace quorvel::test
