// The real program under a private X server, session bus, keyring, PulseAudio server and
// scripted speech service: push-to-talk dictations from the key press to the history row.
//
// The program is a second build of quorvel whose speech host is the loopback relay's fixed
// port; each test starts its own speech service behind the relay, its own temp HOME and
// its own quorvel, and stops every process by its id.
#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/dictation/overlay_probe.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/target_window.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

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

TEST_F(DictationE2E, EscapeCancelsAShortcutDictationWithoutARow) {
    constexpr unsigned F9 = 75;
    constexpr unsigned ESCAPE = 9;
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    Program quorvel(*DESKTOP, R"({"shortcut": "F9"})");
    ASSERT_TRUE(quorvel.wait_log("Quorvel started. Shortcut: F9")) << quorvel.diagnostics();
    keys->press(F9);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(speech->wait_frames(0, 3, 20s));
    keys->tap(ESCAPE);
    ASSERT_TRUE(quorvel.wait_log("Cancelling recording...")) << quorvel.diagnostics();
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->name()); }, 10s));
    // The cancel closed the audio, so the session ends; no end task takes its result.
    EXPECT_TRUE(quorvel.wait_log("ASR transcription completed", 40s)) << quorvel.diagnostics();
    keys->release(F9);
    EXPECT_TRUE(wait_until([&] { return quorvel.logged("Escape triggered"); }, 5s));
    // The release after the cancel does nothing, and nothing was stored.
    TargetWindow::run_until([] { return false; }, 500ms);
    EXPECT_FALSE(quorvel.logged("Shortcut released: stop recording"));
    EXPECT_FALSE(quorvel.logged("Waiting for streaming transcription to complete..."));
    EXPECT_FALSE(quorvel.logged("[quorvel_lib][INFO] Transcription: "));
    EXPECT_FALSE(quorvel.logged("[quorvel_lib][ERROR] Transcription failed"));
    EXPECT_TRUE(quorvel.rows().empty());
}

} // namespace
} // namespace quorvel::test
