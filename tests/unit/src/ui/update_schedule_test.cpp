#include "tests/unit/src/ui/fixture.h"

#include "platform/audio/audio_fake.h"
#include "platform/log/log.h"
#include "src/data/log_targets.h"
#include "src/dictation/recorder.h"
#include "src/ui/update_schedule.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

using nlohmann::json;

// A scripted facility: the release the endpoint offers, the download's outcome, and a log
// of events and log lines in one order.
struct Script {
    std::mutex mutex;
    std::optional<std::string> offered; // version, none: up to date
    std::optional<std::string> check_error;
    std::optional<std::string> download_error;
    std::optional<std::string> install_error;
    std::vector<std::string> seen;
    std::atomic<int> downloads{0};
    std::vector<std::vector<std::uint8_t>> installed;
    int restarts = 0;
    // While set, a download waits for it (a check that takes long).
    std::shared_future<void> download_gate;

    void add(std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
};

std::shared_ptr<UpdaterFacility> scripted(std::shared_ptr<Script> script) {
    auto facility = std::make_shared<UpdaterFacility>();
    facility->obtain = [script]() -> Result<UpdateClient> {
        UpdateClient client;
        client.check = [script]() -> Result<std::optional<shell::UpdateRelease>> {
            if (script->check_error) {
                return std::unexpected(Error(*script->check_error));
            }
            if (!script->offered) {
                return std::optional<shell::UpdateRelease>();
            }
            shell::UpdateRelease release;
            release.version = *script->offered;
            release.url = "https://updates.test/" + *script->offered;
            return std::optional<shell::UpdateRelease>(release);
        };
        client.download =
            [script](const shell::UpdateRelease& release, const shell::ChunkCallback& on_chunk,
                     const shell::FinishCallback& on_finish) -> Result<std::vector<std::uint8_t>> {
            ++script->downloads;
            if (script->download_gate.valid()) {
                script->download_gate.wait();
            }
            on_chunk(3, std::nullopt);
            on_finish();
            if (script->download_error) {
                return std::unexpected(Error(*script->download_error));
            }
            return std::vector<std::uint8_t>(release.version.begin(), release.version.end());
        };
        client.install = [script](const shell::UpdateRelease&,
                                  std::span<const std::uint8_t> bytes) -> Status {
            if (script->install_error) {
                return fail(*script->install_error);
            }
            script->installed.emplace_back(bytes.begin(), bytes.end());
            return {};
        };
        client.restart = [script] {
            ++script->restarts;
            return Error("restart refused by the test");
        };
        return client;
    };
    facility->emit = [script](std::string_view event, const json& payload) {
        script->add("event " + std::string(event) + " " + payload.dump());
    };
    return facility;
}

class Updates : public ::testing::Test {
protected:
    void SetUp() override {
        UPDATE_CHECK_IN_PROGRESS.store(false);
        app.manage(scripted(script));
        app.manage(std::make_shared<UpdateState>());
    }

    std::optional<std::string> pending_version() {
        auto state = app.state<UpdateState>();
        std::lock_guard lock(state->mutex);
        return state->pending ? std::optional(state->pending->version) : std::nullopt;
    }

    std::shared_ptr<Script> script = std::make_shared<Script>();
    shell::App app = headless_app();
    log::ScopedObserver observer{
        [this](log::Level level, std::string_view target, std::string_view message) {
            if (target == UPDATER_TARGET) {
                script->add(std::string(log::level_word(level)) + " " + std::string(message));
            }
        }};
};

TEST_F(Updates, ANewReleaseIsAnnouncedDownloadedAndKeptOnce) {
    script->offered = "0.3.0";
    ASSERT_TRUE(check_and_download(app));
    EXPECT_EQ(script->take(), (std::vector<std::string>{
                                  "INFO Updater: checking for updates...",
                                  "INFO Updater: new version available: 0.3.0",
                                  "event update-available {\"version\":\"0.3.0\"}",
                                  "INFO Updater: download complete",
                                  "event update-downloaded {\"version\":\"0.3.0\"}",
                                  "INFO Updater: v0.3.0 ready to install",
                              }));
    EXPECT_EQ(pending_version(), "0.3.0");

    // The same release again: no event, no download.
    ASSERT_TRUE(check_and_download(app));
    EXPECT_EQ(script->take(), (std::vector<std::string>{
                                  "INFO Updater: checking for updates...",
                                  "INFO Updater: new version available: 0.3.0",
                                  "INFO Updater: v0.3.0 already downloaded, skipping",
                              }));
    EXPECT_EQ(script->downloads, 1);

    // A newer one replaces it.
    script->offered = "0.3.1";
    ASSERT_TRUE(check_and_download(app));
    EXPECT_EQ(pending_version(), "0.3.1");
    EXPECT_EQ(script->downloads, 2);

    // Up to date while a download waits: the command answers with the waiting version.
    script->offered.reset();
    script->take();
    EXPECT_EQ(check_for_update(app).value_or("error"), "\"0.3.1\"");
    EXPECT_EQ(script->take(), (std::vector<std::string>{"INFO Updater: checking for updates...",
                                                        "INFO Updater: already up to date"}));
    EXPECT_FALSE(UPDATE_CHECK_IN_PROGRESS.load());
}

TEST_F(Updates, AFailedDownloadKeepsWhatWaitedAndClearsTheClaim) {
    script->offered = "0.3.0";
    ASSERT_TRUE(check_and_download(app));
    script->offered = "0.4.0";
    script->download_error = "invalid signature: the signature does not match the package";
    script->take();
    auto failed = check_and_download(app);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "invalid signature: the signature does not match the package");
    auto seen = script->take();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "event update-available {\"version\":\"0.4.0\"}"),
              seen.end());
    for (const auto& line : seen) {
        EXPECT_EQ(line.find("update-downloaded"), std::string::npos) << line;
    }
    EXPECT_EQ(pending_version(), "0.3.0");
    EXPECT_FALSE(UPDATE_CHECK_IN_PROGRESS.load());

    // The command replies with the error's text and writes no warn line.
    script->check_error = "request to https://updates.test/latest.json failed: refused";
    auto reply = check_for_update(app);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().text(), *script->check_error);
    for (const auto& line : script->take()) {
        EXPECT_NE(line.rfind("WARN", 0), 0u) << line;
    }
}

TEST_F(Updates, OnlyOneCheckRunsAtATime) {
    script->offered = "0.3.0";
    std::promise<void> gate;
    script->download_gate = gate.get_future().share();
    std::thread first([&] { EXPECT_TRUE(check_and_download(app)); });
    while (script->downloads == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A command during the download skips and answers at once with what waits (nothing).
    EXPECT_EQ(check_for_update(app).value_or("error"), "null");
    gate.set_value();
    first.join();
    auto seen = script->take();
    EXPECT_NE(
        std::find(seen.begin(), seen.end(), "INFO Updater: check already in progress, skipping"),
        seen.end());
    EXPECT_EQ(script->downloads, 1);
    EXPECT_EQ(pending_version(), "0.3.0");
}

TEST_F(Updates, TheLoopWaitsTenSecondsThenFourHoursAfterEachCheck) {
    script->check_error = "offline";
    std::vector<std::chrono::milliseconds> waits;
    UpdaterTiming timing;
    timing.sleep = [&](std::chrono::milliseconds d) {
        waits.push_back(d);
        return waits.size() < 3;
    };
    run_update_loop(app, timing);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{
                         std::chrono::milliseconds(10'000), std::chrono::milliseconds(14'400'000),
                         std::chrono::milliseconds(14'400'000)}));
    auto seen = script->take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "WARN Update check failed: offline"), 2);
}

TEST_F(Updates, InitRegistersAnEmptyStateAndStartsTheLoop) {
    shell::App fresh = headless_app();
    std::function<void()> started;
    init_updater(fresh, [&](std::function<void()> job) { started = std::move(job); });
    ASSERT_TRUE(fresh.state<UpdateState>());
    EXPECT_FALSE(fresh.state<UpdateState>()->pending);
    EXPECT_TRUE(started);
    auto seen = script->take();
    EXPECT_EQ(seen.back(), "INFO Updater: initialized");
}

TEST_F(Updates, RestartInstallsWhatWaitsUnlessARecordingRuns) {
    auto idle = AudioRecorder::create(std::make_shared<platform::audio::FakeHost>());
    app.manage(idle);
    EXPECT_EQ(dispatch(app, "restart_to_update").text, "null");
    EXPECT_EQ(script->restarts, 0);

    script->offered = "0.3.0";
    ASSERT_TRUE(check_and_download(app));
    script->install_error = "failed to replace the executable: Permission denied";
    auto refused = dispatch(app, "restart_to_update");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, *script->install_error);
    EXPECT_EQ(pending_version(), "0.3.0");

    script->install_error.reset();
    auto done = dispatch(app, "restart_to_update");
    EXPECT_EQ(script->installed,
              (std::vector<std::vector<std::uint8_t>>{{'0', '.', '3', '.', '0'}}));
    EXPECT_EQ(script->restarts, 1);
    EXPECT_FALSE(pending_version());
    // Only a failed exec comes back.
    EXPECT_EQ(done.text, "restart refused by the test");

    // During a recording nothing happens, pending or not.
    platform::audio::FakeInputPlan plan;
    plan.samples = std::vector<float>(4800, 0.0f);
    plan.loop = true;
    plan.speed = 1.0;
    shell::App recording_app = headless_app();
    recording_app.manage(scripted(script));
    recording_app.manage(std::make_shared<UpdateState>());
    auto recorder = AudioRecorder::create(
        std::make_shared<platform::audio::FakeHost>(plan, platform::audio::FakeOutputPlan{}));
    recording_app.manage(recorder);
    recorder->start_recorder([](float) {}, std::nullopt);
    auto busy = dispatch(recording_app, "restart_to_update");
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.text, "Recording in progress");
    recorder->send_recorder_command(RecorderCancel{});
    recorder->stop_recorder();
    EXPECT_EQ(script->restarts, 1);
}

} // namespace
} // namespace quorvel::testing
