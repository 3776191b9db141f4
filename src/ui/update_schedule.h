// The update schedule of the updater: checks the update endpoint 10 s after start and then
// 4 hours after each check has ended, downloads a newer release in the background, and
// keeps the verified package in memory until restart_to_update installs it. Logs under
// "quorvel_lib::updater".
//
// Contract:
// - Only one check_and_download runs at a time in the process (UPDATE_CHECK_IN_PROGRESS);
//   a second one that starts meanwhile skips and succeeds at once.
// - UpdateState::mutex is held only for the version comparison, the store and the reads,
//   never across network work; restart_to_update holds it for the whole installation.
// - check_and_download, check_for_update and the loop block on the network, so none runs
//   on the main thread: the loop runs in the job start-up hands to UpdateLoopStarter (the
//   run time's blocking pool, since it never ends), check_for_update on a thread of the
//   command pool (commands/command_pool.h), restart_to_update on the main thread.
// - The facility is the UpdaterFacility managed in the state registry: start-up registers
//   the shell's updater (shell/updater.h), tests a scripted one.
#pragma once

#include "platform/common/error.h"
#include "shell/app.h"
#include "shell/updater.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel {

class AudioRecorder;

struct PendingUpdate {
    shell::UpdateRelease update;
    std::string version;
    std::vector<std::uint8_t> bytes; // signature already verified
};

struct UpdateState {
    std::mutex mutex;
    std::optional<PendingUpdate> pending; // guarded by mutex
};

// True while one check is between its claim and its end. Atomic, seq_cst.
extern std::atomic<bool> UPDATE_CHECK_IN_PROGRESS;

// One obtained updater of the facility.
struct UpdateClient {
    std::function<Result<std::optional<shell::UpdateRelease>>()> check;
    std::function<Result<std::vector<std::uint8_t>>(
        const shell::UpdateRelease&, const shell::ChunkCallback&, const shell::FinishCallback&)>
        download;
    std::function<Status(const shell::UpdateRelease&, std::span<const std::uint8_t>)> install;
    // Replaces the process with the installed program; returns only on failure.
    std::function<Error()> restart;
};

struct UpdaterFacility {
    std::function<Result<UpdateClient>()> obtain;
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
};

// The managed UpdaterFacility (fatal when none is managed).
UpdaterFacility updater_facility(const shell::App& app);

struct UpdaterTiming {
    std::chrono::milliseconds first_check{10'000};
    std::chrono::milliseconds interval{14'400'000};
    // Every wait of the loop; returns whether to go on (always true in the program).
    std::function<bool(std::chrono::milliseconds)> sleep;
};

// Starts the loop's job off the calling thread and returns at once.
using UpdateLoopStarter = std::function<void(std::function<void()> job)>;

// Registers an empty UpdateState, starts run_update_loop, logs "Updater: initialized".
void init_updater(const shell::App& app, const UpdateLoopStarter& start, UpdaterTiming timing = {});

// Never returns in the program (only when timing.sleep says stop).
void run_update_loop(const shell::App& app, const UpdaterTiming& timing);

[[nodiscard]] Status check_and_download(const shell::App& app);

// What the commands check_for_update and restart_to_update answer (commands/updates.h):
// a JSON string or null; null, or an error text.
[[nodiscard]] Result<std::string> check_for_update(const shell::App& app);
[[nodiscard]] Result<std::string> restart_to_update(const shell::App& app,
                                                    const AudioRecorder& recorder);

} // namespace quorvel
