// A private PulseAudio server for one test: its own temp HOME and XDG_RUNTIME_DIR, one null
// sink "virtmic" (16 kHz mono) whose monitor is the default source, and a feeder that keeps
// the sink running. ALSA's `default` device is pointed at it through the pulse plugin and
// the .asoundrc in the server's HOME, so PortAudio captures what is played into "virtmic"
// and plays into it.
//
// The server and its tools run with an environment of their own (environment(), PATH and
// the server's HOME), whatever this process's is. With Clients::ThisProcess starting also
// sets HOME, XDG_RUNTIME_DIR and PULSE_SERVER in this process's environment (the audio
// libraries read them; one such server per process at a time); with Clients::Children a
// test hands environment() and asoundrc() to the programs it starts. Every process it
// starts is stopped by its id when the server object goes away.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/temp_home.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

class PulseServer {
public:
    enum class Clients { ThisProcess, Children };
    static Result<std::unique_ptr<PulseServer>> start(Clients clients = Clients::ThisProcess);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }

    // Plays a WAV file into "virtmic" and waits until it has been played.
    Status play(const std::filesystem::path& wav);
    // Starts recording "virtmic.monitor" as raw 16 kHz mono s16le into `raw_path`.
    Result<ChildProcess> record(const std::filesystem::path& raw_path);
    // The server's and its tools' output, for failure messages.
    std::string log() const;
    // The ALSA configuration that routes `default` to the server; copy it into a HOME.
    std::filesystem::path asoundrc() const;
    // XDG_RUNTIME_DIR and PULSE_SERVER for a program that records from the server.
    std::map<std::string, std::string> environment() const;

private:
    PulseServer() = default;
    Status launch();
    std::map<std::string, std::string> tool_env() const;
    Result<ChildProcess> start_tool(const std::vector<std::string>& argv,
                                    const std::filesystem::path& stdout_path,
                                    const std::filesystem::path& log_path) const;
    Status run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) const;

    TempDir m_root{"quorvel-pulse"}; // first: removed after every process has stopped
    std::filesystem::path m_dir = m_root.path();
    std::optional<ChildProcess> m_server;
    std::optional<ChildProcess> m_feeder;
};

// Loads ALSA's plugin modules for good. ALSA unloads them when PortAudio lets go of it,
// while the sound-server libraries they pull in keep allocations that then look leaked to
// the leak checker. PulseServer::start(Clients::ThisProcess) calls it; tests without a server call
// it first.
void keep_alsa_plugins_loaded();

// Reads raw s16le samples.
std::vector<std::int16_t> read_raw_s16(const std::filesystem::path& path);

// Root mean square of each window of `window` samples, in -1..1 units.
std::vector<double> window_rms(const std::vector<float>& samples, std::size_t window);

} // namespace quorvel::test
