#include "src/ui/commands/history.h"

#include "src/data/history.h"
#include "src/transcribe/retry.h"
#include "src/ui/commands/ports.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

namespace fs = std::filesystem;

std::shared_ptr<HistoryManager> history_of(const CommandArgs& args) {
    return args.state<HistoryManager>("history");
}

// The ids whose retry is running, kept in the state registry.
class RetriesRunning {
public:
    // False when a retry of `id` runs already.
    bool begin(std::int64_t id) {
        std::lock_guard lock(m_mutex);
        return m_ids.insert(id).second;
    }
    void end(std::int64_t id) {
        std::lock_guard lock(m_mutex);
        m_ids.erase(id);
    }

private:
    std::mutex m_mutex;
    std::set<std::int64_t> m_ids; // guarded by m_mutex
};

// Registered on first use; of two first uses at once, the registry keeps one.
std::shared_ptr<RetriesRunning> retries_running(const shell::App& app) {
    if (auto running = app.state<RetriesRunning>()) {
        return running;
    }
    app.manage(std::make_shared<RetriesRunning>());
    return app.state<RetriesRunning>();
}

// Marks a row's retry as running for as long as it lives.
class RunningRetry {
public:
    RunningRetry(std::shared_ptr<RetriesRunning> running, std::int64_t id)
        : m_running(std::move(running))
        , m_id(id)
        , m_begun(m_running->begin(id)) {}
    ~RunningRetry() {
        if (m_begun) {
            m_running->end(m_id);
        }
    }
    RunningRetry(const RunningRetry&) = delete;
    RunningRetry& operator=(const RunningRetry&) = delete;

    [[nodiscard]] bool begun() const { return m_begun; }

private:
    std::shared_ptr<RetriesRunning> m_running;
    std::int64_t m_id;
    bool m_begun;
};

// Removes every entry lying directly in `dir` whose name has the extension "log" and that
// is not a folder; each failure is skipped.
void remove_log_files(const fs::path& dir) {
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) {
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) {
            break;
        }
        const fs::path& path = it->path();
        if (!has_log_extension(path.filename().string())) {
            continue;
        }
        std::error_code status_error;
        if (fs::is_directory(it->symlink_status(status_error))) {
            continue;
        }
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

} // namespace

bool has_log_extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return false;
    }
    return name.substr(dot + 1) == "log";
}

namespace command_bodies {

Result<std::string> get_history(const CommandArgs& args) {
    auto rows = history_of(args)->list();
    if (!rows) {
        return std::unexpected(rows.error());
    }
    return serialize_history_entries(*rows);
}

Result<std::string> clear_history(const CommandArgs& args) {
    if (auto ok = history_of(args)->clear(); !ok) {
        return std::unexpected(ok.error());
    }
    return null_reply();
}

Result<std::string> delete_history_entry(const CommandArgs& args) {
    if (auto ok = history_of(args)->remove(*args.id); !ok) {
        return std::unexpected(ok.error());
    }
    return null_reply();
}

Result<std::string> retry_transcription(const CommandArgs& args) {
    const RunningRetry running(retries_running(*args.app), *args.id);
    if (!running.begun()) {
        return fail(std::string(RETRY_ALREADY_RUNNING_TEXT));
    }
    const CommandPorts ports = command_ports(*args.app);
    RetryDependencies deps;
    deps.effects = ports.retry;
    deps.token_source = ports.access_token;
    deps.options = ports.transcribe;
    deps.device = ports.device;
    deps.device_options = ports.device_options;
    Result<std::string> text =
        run_retry_transcription_to_end(std::move(deps), history_of(args), *args.id);
    if (!text) {
        return std::unexpected(text.error());
    }
    return nlohmann::json(*text).dump();
}

Result<std::string> clear_all_data(const CommandArgs& args) {
    const CommandPorts ports = command_ports(*args.app);
    const fs::path data_dir = ports.data_dir();
    if (auto cleared = history_of(args)->clear(); !cleared) {
        return std::unexpected(cleared.error());
    }
    // remove_all takes a symlink named audio away itself and never follows it.
    std::error_code ignored;
    fs::remove_all(data_dir / "audio", ignored);
    remove_log_files(data_dir);
    ports.emit("history-updated", nullptr);
    return null_reply();
}

} // namespace command_bodies

} // namespace quorvel
