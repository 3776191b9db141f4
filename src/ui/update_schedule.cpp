#include "src/ui/update_schedule.h"

#include "platform/audio/audio.h"
#include "platform/log/log.h"
#include "src/data/fatal.h"
#include "src/data/log_targets.h"
#include "src/dictation/recorder.h"

#include <thread>

#include <nlohmann/json.hpp>

namespace quorvel {

std::atomic<bool> UPDATE_CHECK_IN_PROGRESS{false};

namespace {

using nlohmann::json;

// init_updater registers it before anything can check or restart.
std::shared_ptr<UpdateState> update_state_of(const shell::App& app) {
    return managed_or_fatal<UpdateState>(app, "UpdateState");
}

json version_payload(const std::string& version) {
    return json{{"version", version}};
}

std::string total_text(std::optional<std::uint64_t> total) {
    return total ? std::to_string(*total) : "unknown";
}

// Steps 3 to 12, after the claim.
[[nodiscard]] Status check_claimed(const shell::App& app) {
    log::info(UPDATER_TARGET, "Updater: checking for updates...");
    const UpdaterFacility facility = updater_facility(app);
    auto client = facility.obtain();
    if (!client) {
        return std::unexpected(client.error());
    }
    auto release = client->check();
    if (!release) {
        return std::unexpected(release.error());
    }
    if (!*release) {
        log::info(UPDATER_TARGET, "Updater: already up to date");
        return {};
    }
    const std::string version = (*release)->version;
    log::info(UPDATER_TARGET, "Updater: new version available: {}", version);

    auto state = update_state_of(app);
    {
        std::lock_guard lock(state->mutex);
        if (state->pending && state->pending->version == version) {
            log::info(UPDATER_TARGET, "Updater: v{} already downloaded, skipping", version);
            return {};
        }
    }
    facility.emit("update-available", version_payload(version));

    auto bytes = client->download(
        **release,
        [](std::size_t chunk, std::optional<std::uint64_t> total) {
            if (log::enabled(log::Level::Debug)) {
                log::write(
                    log::Level::Debug, UPDATER_TARGET,
                    fmt::format("Updater: downloaded {} / {} bytes", chunk, total_text(total)));
            }
        },
        [] { log::info(UPDATER_TARGET, "Updater: download complete"); });
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    {
        std::lock_guard lock(state->mutex);
        state->pending = PendingUpdate{std::move(**release), version, std::move(*bytes)};
    }
    facility.emit("update-downloaded", version_payload(version));
    log::info(UPDATER_TARGET, "Updater: v{} ready to install", version);
    return {};
}

} // namespace

UpdaterFacility updater_facility(const shell::App& app) {
    return *managed_or_fatal<UpdaterFacility>(app, "UpdaterFacility");
}

void init_updater(const shell::App& app, const UpdateLoopStarter& start, UpdaterTiming timing) {
    app.manage(std::make_shared<UpdateState>());
    start([app, timing = std::move(timing)] { run_update_loop(app, timing); });
    log::info(UPDATER_TARGET, "Updater: initialized");
}

void run_update_loop(const shell::App& app, const UpdaterTiming& timing) {
    auto sleep = [&](std::chrono::milliseconds duration) {
        if (timing.sleep) {
            return timing.sleep(duration);
        }
        std::this_thread::sleep_for(duration);
        return true;
    };
    if (!sleep(timing.first_check)) {
        return;
    }
    for (;;) {
        if (auto ok = check_and_download(app); !ok) {
            log::warn(UPDATER_TARGET, "Update check failed: {}", ok.error().text());
        }
        if (!sleep(timing.interval)) {
            return;
        }
    }
}

Status check_and_download(const shell::App& app) {
    bool expected = false;
    if (!UPDATE_CHECK_IN_PROGRESS.compare_exchange_strong(expected, true)) {
        log::info(UPDATER_TARGET, "Updater: check already in progress, skipping");
        return {};
    }
    // Cleared on every way out of the check, or no later check could ever run.
    struct ClearOnExit {
        ~ClearOnExit() { UPDATE_CHECK_IN_PROGRESS.store(false); }
    } clear;
    return check_claimed(app);
}

Result<std::string> check_for_update(const shell::App& app) {
    if (auto ok = check_and_download(app); !ok) {
        return std::unexpected(ok.error());
    }
    auto state = update_state_of(app);
    std::optional<std::string> version;
    {
        std::lock_guard lock(state->mutex);
        if (state->pending) {
            version = state->pending->version;
        }
    }
    return version ? json(*version).dump() : std::string("null");
}

Result<std::string> restart_to_update(const shell::App& app, const AudioRecorder& recorder) {
    if (recorder.is_recording()) {
        return fail("Recording in progress");
    }
    auto state = update_state_of(app);
    std::unique_lock lock(state->mutex);
    if (!state->pending) {
        return std::string("null");
    }
    auto client = updater_facility(app).obtain();
    if (!client) {
        return std::unexpected(client.error());
    }
    if (auto ok = client->install(state->pending->update, state->pending->bytes); !ok) {
        return std::unexpected(ok.error());
    }
    state->pending.reset();
    lock.unlock();
    // Only a failed exec comes back; the new program is installed all the same. No reading
    // of the device list may be under way when the process image goes.
    Error failed = [&] {
        auto audio_library = platform::audio::hold_audio_library();
        return client->restart();
    }();
    log::error(UPDATER_TARGET, "Failed to restart after the update: {}", failed.text());
    return std::unexpected(failed);
}

} // namespace quorvel
