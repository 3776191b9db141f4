// What the end-to-end dictations on a Wayland compositor share, whatever the compositor: a
// PulseAudio server whose null sink is the microphone and a tone to play into it, a keyring
// holding the test token on the session bus the compositor's clients use, the test PKI, the
// scripted speech service behind the relay, and the environment of a program on the
// compositor's display (which names no X display and no GDK backend: the program picks its
// own). Every process is a child stopped by its own id.
#pragma once

#include "tests/e2e/dictation/program.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/desktop/test_keyring.h"
#include "tests/support/pulse/pulse_server.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

// The service's first sentence, typed while the key is held where the compositor allows it
// (sway), and its second, after the release. Letters that are shortcuts under Ctrl, and
// characters no "us" keymap has.
inline const std::string FIRST = "Grüße, 東京 — ok 😀";
// The service's " Quit now!" reaches the output trimmed.
inline const std::string SECOND = "Quit now!";

class WaylandDictationDesktop : public ProgramDesktop {
public:
    // `bus_address` is the session bus of the keyring and of the programs; `display_env` what
    // a client of the compositor needs (WAYLAND_DISPLAY, SWAYSOCK).
    [[nodiscard]] static Result<std::unique_ptr<WaylandDictationDesktop>>
    start(const std::string& bus_address, std::map<std::string, std::string> display_env) {
        std::unique_ptr<WaylandDictationDesktop> desktop(new WaylandDictationDesktop());
        desktop->m_bus = bus_address;
        desktop->m_display_env = std::move(display_env);
        auto pulse = PulseServer::start(PulseServer::Clients::Children);
        if (!pulse) {
            return std::unexpected(pulse.error());
        }
        desktop->m_pulse = std::move(*pulse);
        const std::filesystem::path work = desktop->m_work.path();
        std::filesystem::create_directories(work / "keyring-home");
        auto keyring = TestKeyring::start(desktop->tool_env(work / "keyring-home"), work);
        if (!keyring) {
            return std::unexpected(keyring.error());
        }
        desktop->m_keyring = std::move(*keyring);
        if (!desktop->m_keyring->store_token(TOKEN)) {
            return fail("the test token was not stored");
        }
        auto pki = make_test_pki(work / "pki");
        if (!pki) {
            return std::unexpected(pki.error());
        }
        desktop->m_pki = std::move(*pki);
        // Six seconds of a 440 Hz tone: longer than any hold of the key.
        desktop->m_tone = work / "tone.wav";
        auto sox = ChildProcess::spawn({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                                        desktop->m_tone.string(), "synth", "6", "sine", "440",
                                        "vol", "0.5"},
                                       desktop->tool_env(work), work, "sox");
        if (!sox || !exited_with(sox->wait(20s), 0)) {
            return fail("sox made no tone");
        }
        return desktop;
    }

    std::map<std::string, std::string>
    program_env(const std::filesystem::path& home) const override {
        std::map<std::string, std::string> env = tool_env(home);
        for (const auto& [name, value] : m_display_env) {
            env[name] = value;
        }
        env["NO_AT_BRIDGE"] = "1";
        env["LIBGL_ALWAYS_SOFTWARE"] = "1";
        env["SSL_CERT_FILE"] = m_pki->ca_cert.string();
        return env;
    }
    std::filesystem::path asoundrc() const override { return m_pulse->asoundrc(); }

    // Plays the tone into the microphone on a thread of its own; joined by stop_tone.
    void play_tone() {
        stop_tone();
        m_speaker = std::thread([this] {
            // A tone cut short by the end of the test is no failure of the program's.
            (void)m_pulse->play(m_tone);
        });
    }
    void stop_tone() {
        if (m_speaker.joinable()) {
            m_speaker.join();
        }
    }
    ~WaylandDictationDesktop() override { stop_tone(); }

    // The scripted speech service with `script` behind the program's fixed port, until the
    // next serve.
    [[nodiscard]] Status serve(std::vector<Step> script) {
        m_relay.reset();
        m_speech.reset();
        auto service =
            SpeechService::start({m_pki->server.cert, m_pki->server.key, std::move(script)});
        if (!service) {
            return std::unexpected(service.error());
        }
        m_speech = std::move(*service);
        auto relay = TcpRelay::start(SPEECH_PORT, m_speech->port());
        if (!relay) {
            return std::unexpected(relay.error());
        }
        m_relay = std::move(*relay);
        return {};
    }

    // The first sentence a moment after the audio starts, the second after the stop.
    [[nodiscard]] Status serve_two_sentences() {
        return serve({Step::wait_text("StartTranscription"),
                      Step::text(asr_event("TranscriptionStarted")), Step::wait_binary(1),
                      Step::sleep(300ms), Step::text(asr_event("SentenceEnd", FIRST, "s1")),
                      Step::wait_text("StopTranscription"),
                      Step::text(asr_event("SentenceEnd", " " + SECOND, "s2")),
                      Step::text(asr_event("TranscriptionCompleted"))});
    }

    // Where the programs keep their single-instance files and compositor records.
    std::filesystem::path runtime_dir() const {
        return m_pulse->environment().at("XDG_RUNTIME_DIR");
    }
    const std::filesystem::path& work() const { return m_work.path(); }

private:
    WaylandDictationDesktop() = default;

    std::map<std::string, std::string> tool_env(const std::filesystem::path& home) const {
        std::map<std::string, std::string> env = m_pulse->environment();
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = home.string();
        env["DBUS_SESSION_BUS_ADDRESS"] = m_bus;
        return env;
    }

    TempDir m_work{"quorvel-wayland-e2e"};
    std::string m_bus;
    std::map<std::string, std::string> m_display_env;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<TestKeyring> m_keyring;
    std::optional<TestPki> m_pki;
    std::filesystem::path m_tone;
    std::thread m_speaker;
    std::unique_ptr<SpeechService> m_speech;
    std::unique_ptr<TcpRelay> m_relay;
};

// How often `line` occurs in `text`.
inline int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++n;
    }
    return n;
}

} // namespace quorvel::test
