// The audio backend's device watch on a folder of the test's own standing in for the
// runtime folder: the sound server's socket and its folder coming and going are changes,
// anything else there is not, and stop() ends every wait.
#include "platform/audio/device_watch.h"
#include "tests/support/common/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace quorvel::platform::audio {
namespace {

namespace fs = std::filesystem;

class DeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = dir.path() / "run";
        fs::create_directories(runtime);
        keep("XDG_RUNTIME_DIR", runtime.string());
        unkeep("PULSE_SERVER");
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    void keep(const std::string& name, const std::string& value) {
        save(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unkeep(const std::string& name) {
        save(name);
        unsetenv(name.c_str());
    }

    test::TempDir dir{"quorvel-watch"};
    fs::path runtime;

private:
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

void touch(const fs::path& path) {
    std::ofstream(path) << "";
}

TEST_F(DeviceWatchTest, SoundServerSocketsAreChangesAndOtherEntriesAreNot) {
    struct Step {
        const char* what;
        std::function<void(const fs::path& runtime)> act;
        bool change;
    };
    const std::vector<Step> steps = {
        {"an unrelated socket", [](const fs::path& r) { touch(r / "bus"); }, false},
        {"PulseAudio's folder", [](const fs::path& r) { fs::create_directory(r / "pulse"); }, true},
        {"PulseAudio's pid file", [](const fs::path& r) { touch(r / "pulse" / "pid"); }, false},
        {"PulseAudio's socket", [](const fs::path& r) { touch(r / "pulse" / "native"); }, true},
        {"PulseAudio's socket gone", [](const fs::path& r) { fs::remove(r / "pulse" / "native"); },
         true},
        {"PipeWire's socket", [](const fs::path& r) { touch(r / "pipewire-0"); }, true},
        {"PipeWire's lock", [](const fs::path& r) { touch(r / "pipewire-0.lock"); }, false},
    };
    DeviceWatch watch;
    watch.rearm();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(runtime);
        EXPECT_EQ(watch.wait(300ms),
                  step.change ? DeviceWatch::Woken::Change : DeviceWatch::Woken::Timeout);
        // As the backend does after each read of the device list.
        watch.rearm();
    }
}

TEST_F(DeviceWatchTest, FollowsTheSocketThatPulseServerNames) {
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    keep("PULSE_SERVER", "unix:" + (elsewhere / "socket").string());
    DeviceWatch watch;
    watch.rearm();
    fs::create_directory(runtime / "pulse");
    touch(runtime / "pulse" / "native");
    EXPECT_EQ(watch.wait(300ms), DeviceWatch::Woken::Timeout);
    touch(elsewhere / "socket");
    EXPECT_EQ(watch.wait(300ms), DeviceWatch::Woken::Change);
}

TEST_F(DeviceWatchTest, StopEndsAWaitWithoutLimitAndEveryLaterOne) {
    DeviceWatch watch;
    watch.rearm();
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        watch.stop();
    });
    EXPECT_EQ(watch.wait(std::nullopt), DeviceWatch::Woken::Stopped);
    stopper.join();
    touch(runtime / "pipewire-0");
    EXPECT_EQ(watch.wait(300ms), DeviceWatch::Woken::Stopped);
}

} // namespace
} // namespace quorvel::platform::audio
