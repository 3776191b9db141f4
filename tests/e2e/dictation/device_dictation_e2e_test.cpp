// Dictations recognised on this computer: the real program with pocketsphinx's US English
// model under a private X server, session bus, keyring and PulseAudio server, and a real
// recording of read speech played into the microphone. A speech service listens behind the
// relay in every test, so a connection to it would be seen.
#include "tests/e2e/dictation/dictation_fixture.h"
#include "tests/e2e/dictation/e2e_desktop.h"
#include "tests/e2e/dictation/overlay_probe.h"
#include "tests/e2e/startup/page_accessibility.h"
#include "tests/support/common/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <sys/wait.h>

using namespace std::chrono_literals;

namespace quorvel::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* TESTDATA = "/usr/share/pocketsphinx/test/data";
// What the model makes of the recording: the engine's own decoder gives the same words.
constexpr const char* SPOKEN = "Go forward ten meters.";

class DeviceDictationE2E : public DictationFixture<> {
protected:
    void SetUp() override {
        DictationFixture::SetUp();
        serve({}); // listens; nothing may connect
        // The recording, as a WAV file with a second of silence after it so the sentence
        // ends while the key is still held.
        recording = DESKTOP->work->path() / "goforward.wav";
        if (!fs::exists(recording)) {
            ASSERT_EQ(DESKTOP->run({"sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16",
                                    "-c", "1", std::string(TESTDATA) + "/goforward.raw",
                                    recording.string(), "pad", "0", "1"},
                                   "sox"),
                      0);
        }
    }

    // Holds Right Ctrl while the recording plays into the microphone, until the words are
    // in the target window (or the time is up); then releases it.
    void dictate_into(TargetWindow& target, Program& quorvel) {
        keys->press(RIGHT_CTRL);
        ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
        std::thread speaker([this] { (void)DESKTOP->pulse->play(recording); });
        typed_while_held = pump_until([&] { return target.text() == SPOKEN; }, 30s);
        speaker.join();
        keys->release(RIGHT_CTRL);
    }

    fs::path recording;
    bool typed_while_held = false;
};

void expect_recognised_here(Program& quorvel, TargetWindow& target, bool typed_while_held,
                            SpeechService& speech) {
    EXPECT_TRUE(typed_while_held) << "target holds \"" << target.text() << "\"\n"
                                  << quorvel.diagnostics();
    ASSERT_TRUE(wait_until([&] { return !quorvel.rows().empty(); }, 30s)) << quorvel.diagnostics();
    const std::vector<std::string> rows = quorvel.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].starts_with(std::string(SPOKEN) + "|pocketsphinx-en-us|")) << rows[0];
    EXPECT_TRUE(speech.connections().empty()) << "a speech connection was made";
    EXPECT_FALSE(quorvel.logged("Connecting to ASR WebSocket"));
    // Nothing was typed twice, and the engine wrote nothing to standard error.
    EXPECT_EQ(target.text(), SPOKEN);
    EXPECT_EQ(quorvel.stderr_text().find("INFO:"), std::string::npos) << quorvel.stderr_text();
}

TEST_F(DeviceDictationE2E, WithoutATokenTheWordsAreTypedWhileTheKeyIsHeld) {
    DESKTOP->clear_token();
    TargetWindow target(TargetWindow::Kind::Entry);
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    dictate_into(target, quorvel);
    expect_recognised_here(quorvel, target, typed_while_held, *speech);
    EXPECT_TRUE(quorvel.logged("No access token held: recognising on this computer"));
}

TEST_F(DeviceDictationE2E, TheRegionDeviceRecognisesHereWithATokenHeld) {
    TargetWindow target(TargetWindow::Kind::Entry);
    Program quorvel(*DESKTOP, R"({"ptt_key": "RightCtrl", "server_region": "device"})");
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    ASSERT_TRUE(target.show_and_focus());
    dictate_into(target, quorvel);
    expect_recognised_here(quorvel, target, typed_while_held, *speech);
    EXPECT_FALSE(quorvel.logged("No access token held"));
}

// English only here: a German dictation without a token shows why on the overlay (the
// main window stays hidden), writes no row and sends nothing anywhere.
TEST_F(DeviceDictationE2E, ALanguageTheModelLacksShowsTheErrorOnTheOverlay) {
    DESKTOP->clear_token();
    TempDir a11y_dir;
    auto a11y_bus = DbusSession::start(a11y_dir.path(), false);
    ASSERT_TRUE(a11y_bus) << a11y_bus.error().text();
    Program quorvel(*DESKTOP,
                    R"({"ptt_key": "RightCtrl", "language": "de-de", "ui_language": "en"})", {},
                    {{"AT_SPI_BUS_ADDRESS", a11y_bus->address()}});
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    PageAccessibility pages(a11y_bus->address());

    keys->press(RIGHT_CTRL);
    EXPECT_TRUE(pump_until(
        [&] {
            return pages.shows_text("On-device recognition knows English only: choose "
                                    "English or store an access token");
        },
        20s))
        << quorvel.diagnostics();
    EXPECT_TRUE(find_overlay(DESKTOP->display->display()).has_value());
    keys->release(RIGHT_CTRL);
    EXPECT_TRUE(wait_until([] { return !find_overlay(DESKTOP->display->display()); }, 10s));
    EXPECT_TRUE(quorvel.logged("Failed to start streaming: On-device recognition knows English"));
    EXPECT_TRUE(quorvel.rows().empty());
    EXPECT_TRUE(speech->connections().empty());
}

// A quit while the model decodes the held key's speech ends the program in order.
TEST_F(DeviceDictationE2E, AQuitWhileDecodingEndsInOrder) {
    DESKTOP->clear_token();
    Program quorvel(*DESKTOP);
    ASSERT_TRUE(quorvel.wait_log("Native PTT hotkey started (Right Ctrl)"))
        << quorvel.diagnostics();
    keys->press(RIGHT_CTRL);
    ASSERT_TRUE(quorvel.wait_log("Recording started")) << quorvel.diagnostics();
    std::thread speaker([this] { (void)DESKTOP->pulse->play(recording); });
    ASSERT_TRUE(quorvel.wait_log("Model pocketsphinx-en-us loaded", 20s)) << quorvel.diagnostics();
    std::this_thread::sleep_for(500ms); // into the words
    const auto status = quorvel.stop_with(SIGTERM);
    speaker.join();
    keys->release(RIGHT_CTRL);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "wait status " << *status << "\n"
        << quorvel.diagnostics();
}

} // namespace
} // namespace quorvel::test
