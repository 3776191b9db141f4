// The body of retry_transcription, on the speech client's retry pipeline.
//
// The body runs on a thread of the command pool (commands.h), which the pipeline may hold
// for the whole retry: it runs to its end there, on an io_context of its own, so it never
// waits on, nor holds, a worker of the run time that carries the dictation's speech session.
//
// One retry per row at a time: a second call for a row whose retry still runs is refused
// (RETRY_ALREADY_RUNNING_TEXT) before anything is read or sent, so a page that calls again
// cannot send the same recording to the service twice at once.
#include "src/ui/commands/ports.h"

#include "src/data/history.h"
#include "src/transcribe/retry.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

namespace quorvel {

namespace {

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

} // namespace

namespace command_bodies {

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
    Result<std::string> text = run_retry_transcription_to_end(
        std::move(deps), args.state<HistoryManager>("history"), *args.id);
    if (!text) {
        return std::unexpected(text.error());
    }
    return nlohmann::json(*text).dump();
}

} // namespace command_bodies

} // namespace quorvel
