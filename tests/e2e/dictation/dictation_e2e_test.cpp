// The real program under a private X server, session bus, keyring, PulseAudio server and
// scripted speech service: push-to-talk dictations from the key press to the history row.
//
// The program is quorvel linked with a speech host at the loopback relay's fixed
// port; each test starts its own speech service behind the relay, its own temp HOME and
// its own quorvel, and stops every process by its id.
#include "tests/e2e/dictation/dictation_fixture.h"
#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/dictation/overlay_probe.h"
#include "tests/e2e/dictation/tcp_relay.h"
#include "tests/support/desktop/desktop.h"
#include "tests/support/speech_service/speech_service.h"
#include "tests/support/speech_service/test_pki.h"
#include "tests/support/x11/key_injector.h"
#include "tests/support/x11/target_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

// The overlay page has drawn its panel: the web view's first paint is black.
bool panel_drawn(const Snapshot& shot) {
    return shot.height >= 48 && ((shot.at(160, 4) >> 8) & 0xFF) > 0xC0;
}

bool overlay_page_shown() {
    const auto shot = capture_overlay(DESKTOP->display->display());
    return shot && panel_drawn(*shot);
}

// A bar of the level meter reaches far above the canvas's middle row, which the bars of
// silence (3 px tall) never do. The canvas is 56 x 32 px at (16, 16) of the panel.
bool meter_shows_sound() {
    const auto shot = capture_overlay(DESKTOP->display->display());
    if (!shot || !panel_drawn(*shot)) {
        return false;
    }
    for (int y = 16; y < 26; ++y) {
        for (int x = 16; x < 72; ++x) {
            if (((shot->at(x, y) >> 8) & 0xFF) < 0x90) {
                return true;
            }
        }
    }
    return false;
}

// The number under `key` in the settings file, when there is one.
std::optional<double> stored_number(const Program& program, const std::string& key) {
    const std::string text = read_file(program.home() / ".quorvel" / "settings.json");
    std::smatch match;
    if (!std::regex_search(text, match, std::regex("\"" + key + "\"\\s*:\\s*([-0-9.eE+]+)"))) {
        return std::nullopt;
    }
    return std::stod(match[1].str());
}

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
    ASSERT_TRUE(
        wait_until([] { return find_overlay(DESKTOP->display->display()).has_value(); }, 10s));
    const Placed overlay = *find_overlay(DESKTOP->display->display());
    EXPECT_EQ(overlay.x, 800);
    EXPECT_EQ(overlay.y, 952);

    // The microphone hears silence until the speech plays: the meter stays flat.
    ASSERT_TRUE(wait_until(overlay_page_shown, 40s)) << quorvel.diagnostics();
    EXPECT_FALSE(meter_shows_sound());

    std::thread speaker([] { (void)DESKTOP->pulse->play(DESKTOP->speech_wav); });
    // The speech's level reaches the overlay page, whose meter draws it.
    const bool meter_moved = pump_until(meter_shows_sound, 20s);
    // Both sentences are final, and typed, while the key is still held: each one, in
    // order, exactly as recognised, with no Ctrl of the held key in them.
    const std::string expected = "Hello there.Second one.";
    const bool typed = pump_until([&] { return target.text() == expected; }, 30s);
    speaker.join();
    EXPECT_TRUE(meter_moved) << "the level meter never showed the speech";
    EXPECT_TRUE(typed) << "target holds \"" << target.text() << "\"\n" << quorvel.diagnostics();
    keys->release(RIGHT_CTRL);
    const auto released_at = std::chrono::steady_clock::now();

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
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->display()); }, 10s));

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

// The service's audio as 16-bit samples: every binary frame of `record`, in order.
std::vector<std::int16_t> received_samples(const ConnectionRecord& record) {
    std::vector<std::int16_t> samples;
    for (const auto& frame : record.frames) {
        if (frame.kind != ReceivedFrame::Kind::Binary) {
            continue;
        }
        for (std::size_t i = 0; i + 1 < frame.data.size(); i += 2) {
            const auto low = static_cast<unsigned char>(frame.data[i]);
            const auto high = static_cast<unsigned char>(frame.data[i + 1]);
            samples.push_back(static_cast<std::int16_t>(low | (high << 8)));
        }
    }
    return samples;
}

// Each 10 ms of 16 kHz audio as what it holds: silence ('.'), the 1000 Hz opening of the
// test's speech ('A') or the 250 Hz tone that follows it ('B'), told apart by loudness and
// zero crossings.
std::string tone_windows(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t WINDOW = 160;
    std::string windows;
    for (std::size_t at = 0; at + WINDOW <= samples.size(); at += WINDOW) {
        double energy = 0;
        int crossings = 0;
        for (std::size_t i = at; i < at + WINDOW; ++i) {
            energy += static_cast<double>(samples[i]) * samples[i];
            if (i > at && (samples[i - 1] < 0) != (samples[i] < 0)) {
                ++crossings;
            }
        }
        const double rms = std::sqrt(energy / WINDOW) / 32768.0;
        windows += rms < 0.05 ? '.' : crossings >= 14 ? 'A' : crossings <= 8 ? 'B' : '?';
    }
    return windows;
}

// Speech that begins as the key goes down reaches the service whole: the recorder runs
// before the overlay, the token and the session are ready, and the audio waits for them.
TEST_F(DictationE2E, SpeechFromTheVeryKeyPressArrivesWholeAndNoLibraryWritesToStderr) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    const auto dir = DESKTOP->work->path();
    const auto opening = dir / "opening.wav", rest = dir / "rest.wav", spoken = dir / "press.wav";
    ASSERT_EQ(DESKTOP->run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", opening.string(),
                            "synth", "0.1", "sine", "1000", "vol", "0.5"},
                           "sox"),
              0);
    ASSERT_EQ(DESKTOP->run({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", rest.string(),
                            "synth", "0.4", "sine", "250", "vol", "0.5"},
                           "sox"),
              0);
    ASSERT_EQ(DESKTOP->run({"sox", opening.string(), rest.string(), spoken.string()}, "sox"), 0);
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    // The audio host has read its device list by now.
    std::this_thread::sleep_for(2s);

    keys->press(RIGHT_CTRL);
    (void)DESKTOP->pulse->play(spoken);
    std::this_thread::sleep_for(300ms);
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("ASR transcription completed", 40s)) << quorvel.diagnostics();

    const auto connections = speech->connections();
    ASSERT_EQ(connections.size(), 1u);
    const std::string windows = tone_windows(received_samples(connections[0]));
    const auto first_a = windows.find('A');
    ASSERT_NE(first_a, std::string::npos) << windows;
    // The opening's 100 ms (one window may be split between silence and the tone), then
    // the rest of the speech, all in the first frames the service received.
    const auto first_b = windows.find('B', first_a);
    ASSERT_NE(first_b, std::string::npos) << windows;
    EXPECT_GE(first_b - first_a, 9u) << windows;
    EXPECT_GE(windows.find_first_not_of("AB?", first_b) - first_b, 38u) << windows;

    // ALSA's and libjack's own lines would come with every device scan.
    const std::string stderr_text = quorvel.stderr_text();
    for (const char* noise : {"jack", "JACK", "Jack", "ALSA lib"}) {
        EXPECT_EQ(stderr_text.find(noise), std::string::npos) << stderr_text;
    }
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
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->display()); }, 10s));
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
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->display()); }, 10s));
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

TEST_F(DictationE2E, HeldShortcutLeavesTheKeyboardToTheTargetSoSentencesArriveAtOnce) {
    constexpr unsigned F9 = 75;
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_binary(3), Step::text(asr_event("SentenceEnd", "While held.", "s1")),
           Step::wait_binary(20), Step::text(asr_event("SentenceEnd", " Still held.", "s2")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP, R"({"shortcut": "F9"})");
    ASSERT_TRUE(quorvel.wait_log("Quorvel started. Shortcut: F9")) << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    keys->press(F9);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    // F9 is no modifier, so each sentence is typed as it comes; the second one comes after
    // the key has begun to repeat.
    EXPECT_TRUE(pump_until([&] { return target.text() == "While held.Still held."; }, 30s))
        << "target holds \"" << target.text() << "\"\n"
        << quorvel.diagnostics();
    EXPECT_FALSE(quorvel.logged("Shortcut released: stop recording"));
    keys->release(F9);
    ASSERT_TRUE(pump_until([&] { return !quorvel.rows().empty(); }, 40s)) << quorvel.diagnostics();
    EXPECT_TRUE(quorvel.logged("Shortcut released: stop recording"));
    EXPECT_TRUE(quorvel.rows()[0].starts_with("While held. Still held.|official-asr|"))
        << quorvel.rows()[0];
    EXPECT_TRUE(
        pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s));
    EXPECT_EQ(target.text(), "While held.Still held.");
}

TEST_F(DictationE2E, SigtermDuringARecordingEndsTheProgramNormally) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_text("StopTranscription")});
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(speech->wait_frames(0, 3, 20s));
    // The recording is ended before the process leaves, with the loop's exit code.
    const std::optional<int> status = quorvel.stop_with(SIGTERM);
    ASSERT_TRUE(status.has_value()) << quorvel.diagnostics();
    EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(DictationE2E, PolishModeTypesTheRecognisedTextAndStoresThePolishedOne) {
    serve(
        {Step::wait_text("session.create"), Step::text(R"({"type":"session.created"})"),
         Step::wait_text("audio.append"), Step::wait_text("audio.append"),
         Step::text(
             R"({"type":"transcription.final","transcription":{"text":"hello there","start_time":0,"end_time":900}})"),
         Step::wait_text("audio.commit"),
         Step::text(
             R"({"type":"polish.result","polish":{"polished_text":"Hello there.","original_text":"hello there"}})"),
         Step::text(R"({"type":"session.completed"})")});
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl", "polish_mode": true})");
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(
        pump_until([&] { return quorvel.logged("Invoking on_final callback: hello there"); }, 30s))
        << quorvel.diagnostics();
    keys->release(RIGHT_CTRL);

    ASSERT_TRUE(pump_until([&] { return !quorvel.rows().empty(); }, 40s)) << quorvel.diagnostics();
    const std::vector<std::string> rows = quorvel.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with("Hello there.|official-polish|")) << rows[0];
    // The recognised sentence went out as it came; the polished text is not put in again.
    EXPECT_TRUE(pump_until([&] { return target.text() == "hello there"; }, 10s))
        << "target holds \"" << target.text() << "\"";
    EXPECT_TRUE(
        pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s));
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(target.text(), "hello there");
    const auto connections = speech->connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].target.starts_with("/polish-service/api/v1/realtime?dt="))
        << connections[0].target;
}

TEST_F(DictationE2E, ClipboardModePastesEachSentence) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_binary(3), Step::text(asr_event("SentenceEnd", "Pasted words.", "s1")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    TargetWindow target(TargetWindow::Kind::TextView);
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl", "direct_typing": false})");
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    TargetWindow::set_clipboard("before");
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    // The paste chord is Ctrl+V, so the held Right Ctrl does not hold it back: the sentence
    // is in the target before the key is let go.
    EXPECT_TRUE(pump_until([&] { return target.text() == "Pasted words."; }, 30s))
        << "target holds \"" << target.text() << "\"\n"
        << quorvel.diagnostics();
    // Typing would have sent the letters as keys; a paste sends V with Control.
    const std::vector<std::string> seen = target.keys_seen();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "P"), 0);
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(pump_until([&] { return !quorvel.rows().empty(); }, 40s)) << quorvel.diagnostics();
    EXPECT_TRUE(
        pump_until([&] { return quorvel.logged("Paste (official fallback) skipped"); }, 10s));
    EXPECT_EQ(target.text(), "Pasted words.");
}

TEST_F(DictationE2E, OverlayOpensAtTheStoredPlaceAndADragStoresTheNewOne) {
    serve({Step::wait_text("StartTranscription"), Step::text(asr_event("TranscriptionStarted")),
           Step::wait_text("StopTranscription"), Step::text(asr_event("TranscriptionCompleted"))});
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl", "overlay_rx": 0.25, "overlay_ry": 0.1})");
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    ASSERT_TRUE(wait_until(overlay_page_shown, 40s)) << quorvel.diagnostics();
    const Placed stored = *find_overlay(DESKTOP->display->display());
    EXPECT_EQ(stored.x, 480);
    EXPECT_EQ(stored.y, 108);

    // Press the primary button on the panel. The drag begins once the page has asked for it
    // and starts from wherever the pointer is then, so nudge the pointer until the window
    // follows, let it settle, and drag by 300 px right and 400 px down from there.
    int pointer_x = stored.x + 200;
    const int pointer_y = stored.y + 20;
    keys->move_pointer(pointer_x, pointer_y);
    keys->press_button(1);
    ASSERT_TRUE(wait_until(
        [&] {
            keys->move_pointer(++pointer_x, pointer_y);
            const auto place = find_overlay(DESKTOP->display->display());
            return place && place->x != stored.x;
        },
        10s))
        << "the drag never began";
    TargetWindow::run_until([] { return false; }, 300ms);
    const Placed grabbed = *find_overlay(DESKTOP->display->display());
    for (int step = 1; step <= 10; ++step) {
        keys->move_pointer(pointer_x + 30 * step, pointer_y + 40 * step);
        TargetWindow::run_until([] { return false; }, 20ms);
    }
    const int dropped_x = grabbed.x + 300;
    const int dropped_y = grabbed.y + 400;
    ASSERT_TRUE(wait_until(
        [&] {
            const auto place = find_overlay(DESKTOP->display->display());
            return place && place->x == dropped_x && place->y == dropped_y;
        },
        10s))
        << "the overlay did not follow the drag";
    keys->release_button(1);
    // The page stores the place 300 ms after the last move, as fractions of the monitor.
    const auto near = [](std::optional<double> stored, double expected) {
        return stored && std::abs(*stored - expected) < 1e-9;
    };
    EXPECT_TRUE(wait_until(
        [&] {
            return near(stored_number(quorvel, "overlay_rx"), dropped_x / 1920.0) &&
                   near(stored_number(quorvel, "overlay_ry"), dropped_y / 1080.0);
        },
        10s))
        << read_file(quorvel.home() / ".quorvel" / "settings.json");
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("ASR transcription completed", 40s)) << quorvel.diagnostics();
    ASSERT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->display()); }, 10s));

    // The next dictation opens where the overlay was left.
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(
        wait_until([] { return find_overlay(DESKTOP->display->display()).has_value(); }, 20s))
        << quorvel.diagnostics();
    const Placed again = *find_overlay(DESKTOP->display->display());
    EXPECT_EQ(again.x, dropped_x);
    EXPECT_EQ(again.y, dropped_y);
    keys->release(RIGHT_CTRL);
}

} // namespace
} // namespace quorvel::test
