// With no sound card and no sound server there is no default device: the recorder and the
// cue player give up with their own texts instead of failing in the audio library.
#include "src/dictation/recorder.h"
#include "src/dictation/sound.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/pulse/pulse_server.h"
#include "tests/support/pulse/tsan_suppressions.h"

#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

bool machine_has_sound_card() {
    std::ifstream cards("/proc/asound/cards");
    std::string line;
    while (std::getline(cards, line)) {
        if (line.find("no soundcards") == std::string::npos && !line.empty()) {
            return true;
        }
    }
    return false;
}

class NoAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (machine_has_sound_card()) {
            GTEST_SKIP() << "this machine has a sound card";
        }
        test::keep_alsa_plugins_loaded();
        // A server address where none listens, and no ALSA configuration of the user's.
        m_home = std::make_unique<test::TempHome>("quorvel-noaudio");
        setenv("PULSE_SERVER", ("unix:" + (m_home->runtime_dir() / "none").string()).c_str(), 1);
    }
    void TearDown() override { m_home.reset(); }

    std::vector<std::pair<log::Level, std::string>> run_logged(const std::function<void()>& fn) {
        std::vector<std::pair<log::Level, std::string>> lines;
        test::LogCapture capture;
        fn();
        for (const auto& record : capture.records()) {
            lines.emplace_back(record.level, record.message);
        }
        return lines;
    }

    std::unique_ptr<test::TempHome> m_home;
};

TEST_F(NoAudio, RecorderReportsNoInputDevice) {
    auto recorder = AudioRecorder::create(platform::audio::system_host());
    bool closed = false;
    bool any_level = false;
    auto lines = run_logged([&] {
        recorder->start_recorder([&](float) { any_level = true; },
                                 PcmSender([](PcmChunk) { return true; }, [&] { closed = true; }));
        recorder->stop_recorder();
    });
    EXPECT_FALSE(recorder->is_recording());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(any_level);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              std::make_pair(log::Level::Error, std::string("No input device available")));
}

TEST_F(NoAudio, CueReportsNoOutputDevice) {
    CueOptions options{platform::audio::system_host()};
    options.reply_wait = std::chrono::seconds(60); // only the cue thread's answer ends it
    auto lines = run_logged([&] { play_stop_cue(options); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(log::Level::Warn,
                                       std::string("Sound failed: No audio output device")));
}

} // namespace
} // namespace quorvel
