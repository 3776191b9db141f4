// A private PulseAudio server for one test: its own temp HOME and XDG_RUNTIME_DIR, one null
// sink "virtmic" (16 kHz mono) whose monitor is the default source, and a feeder that keeps
// the sink running. ALSA's `default` device of this process is pointed at it (through the
// pulse plugin and an ~/.asoundrc in the temp HOME), so PortAudio captures what is played
// into "virtmic" and plays into it.
//
// Starting sets HOME, XDG_RUNTIME_DIR and PULSE_SERVER in this process's environment (the
// audio libraries read them); one server per process at a time. Every process it starts is
// stopped by its id when the server object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// A child process, stopped (SIGTERM, then waited for) on destruction.
class ChildProcess {
public:
    // argv[0] is looked up in PATH; stdout goes to `stdout_path` when given, else to
    // `log_path` (or /dev/null), stderr to `log_path` (or /dev/null).
    static std::expected<ChildProcess, std::string>
    spawn(const std::vector<std::string>& argv,
          const std::optional<std::filesystem::path>& stdout_path = std::nullopt,
          const std::optional<std::filesystem::path>& log_path = std::nullopt);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    bool running();
    // Exit status, or none when it is still running after `limit` (then it is stopped).
    std::optional<int> wait(std::chrono::milliseconds limit);
    void stop();

private:
    explicit ChildProcess(pid_t pid)
        : m_pid(pid) {}
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class PulseServer {
public:
    static std::expected<std::unique_ptr<PulseServer>, std::string> start();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }

    // Plays a WAV file into "virtmic" and waits until it has been played.
    std::expected<void, std::string> play(const std::filesystem::path& wav);
    // Starts recording "virtmic.monitor" as raw 16 kHz mono s16le into `raw_path`.
    std::expected<ChildProcess, std::string> record(const std::filesystem::path& raw_path);
    // The server's log, for failure messages.
    std::string log() const;

private:
    PulseServer() = default;
    std::expected<void, std::string> launch();

    std::filesystem::path m_dir;
    std::optional<ChildProcess> m_server;
    std::optional<ChildProcess> m_feeder;
};

// Loads ALSA's plugin modules for good. ALSA unloads them when PortAudio lets go of it,
// while the sound-server libraries they pull in keep allocations that then look leaked to
// the leak checker. PulseServer::start() calls it; tests without a server call it first.
void keep_alsa_plugins_loaded();

// Reads raw s16le samples.
std::vector<std::int16_t> read_raw_s16(const std::filesystem::path& path);

// Root mean square of each window of `window` samples, in -1..1 units.
std::vector<double> window_rms(const std::vector<float>& samples, std::size_t window);

} // namespace quorvel::test
