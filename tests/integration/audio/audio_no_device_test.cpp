// With no sound card and no sound server there is no default device: the recorder and the
// cue player give up with their own texts instead of failing in the audio library.
#include "src/dictation/recorder.h"
#include "src/dictation/sound.h"
#include "tests/support/pulse/pulse_server.h"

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
        std::string pattern = (fs::temp_directory_path() / "quorvel-noaudio-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directories(m_dir / "runtime");
        // A server address where none listens, and no ALSA configuration of the user's.
        setenv("HOME", m_dir.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir / "runtime").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + (m_dir / "runtime" / "none").string()).c_str(), 1);
    }
    void TearDown() override {
        if (!m_dir.empty()) {
            fs::remove_all(m_dir);
        }
    }

    std::vector<std::pair<log::Level, std::string>> run_logged(const std::function<void()>& fn) {
        std::mutex mutex;
        std::vector<std::pair<log::Level, std::string>> lines;
        {
            log::ScopedObserver observer(
                [&](log::Level level, std::string_view, std::string_view text) {
                    std::lock_guard lock(mutex);
                    lines.emplace_back(level, std::string(text));
                });
            fn();
        }
        return lines;
    }

    fs::path m_dir;
};

TEST_F(NoAudio, RecorderReportsNoInputDevice) {
    auto recorder = AudioRecorder::create();
    bool closed = false;
    bool any_level = false;
    auto lines = run_logged([&] {
        recorder->start_recorder([&](std::string_view, std::string) { any_level = true; },
                                 PcmSender([](PcmBytes) { return true; }, [&] { closed = true; }));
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
    CueOptions options;
    options.reply_wait = std::chrono::seconds(60); // only the cue thread's answer ends it
    auto lines = run_logged([&] { play_stop_cue(options); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::make_pair(log::Level::Warn,
                                       std::string("Sound failed: No audio output device")));
}

} // namespace
} // namespace quorvel
