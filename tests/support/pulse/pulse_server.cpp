#include "tests/support/pulse/pulse_server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace quorvel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The null sink's default latency is 2 s; a stream asking for as much makes the sink
// rewind over audio its monitor has already passed on, so the played sound never reaches
// the monitor. Short client latencies avoid the rewinds.
constexpr const char* CLIENT_LATENCY = "--latency-msec=50";

} // namespace

void keep_alsa_plugins_loaded() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib64/alsa-lib", "/usr/lib/alsa-lib"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            if (entry.path().extension() == ".so") {
                // Deliberately never closed: RTLD_NODELETE keeps it past ALSA's dlclose.
                dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NODELETE);
            }
        }
    }
}

Result<std::unique_ptr<PulseServer>> PulseServer::start(Clients clients) {
    if (clients == Clients::ThisProcess) {
        keep_alsa_plugins_loaded();
    }
    std::unique_ptr<PulseServer> server(new PulseServer());
    if (auto launched = server->launch(); !launched) {
        return fail(launched.error().text(), server->log());
    }
    if (clients == Clients::ThisProcess) {
        setenv("HOME", (server->m_dir / "home").c_str(), 1);
        for (const auto& [name, value] : server->environment()) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        unsetenv("PULSE_SINK");
        unsetenv("PULSE_SOURCE");
    }
    return server;
}

std::map<std::string, std::string> PulseServer::environment() const {
    const fs::path runtime = m_dir / "runtime";
    return {{"XDG_RUNTIME_DIR", runtime.string()},
            {"PULSE_SERVER", "unix:" + (runtime / "pulse" / "native").string()}};
}

fs::path PulseServer::asoundrc() const {
    return m_dir / "home" / ".asoundrc";
}

std::map<std::string, std::string> PulseServer::tool_env() const {
    auto env = environment();
    env["PATH"] = "/usr/bin:/bin";
    env["HOME"] = (m_dir / "home").string();
    return env;
}

Result<ChildProcess> PulseServer::start_tool(const std::vector<std::string>& argv,
                                             const fs::path& stdout_path,
                                             const fs::path& log_path) const {
    ChildOptions options;
    options.env = tool_env();
    options.stdout_path = stdout_path;
    options.stderr_path = log_path;
    options.append = true;
    return ChildProcess::start(argv, options);
}

Status PulseServer::run_to_end(const std::vector<std::string>& argv,
                               std::chrono::milliseconds limit) const {
    const fs::path log = m_dir / "tools.log";
    auto child = start_tool(argv, log, log);
    if (!child) {
        return std::unexpected(child.error());
    }
    auto status = child->wait(limit);
    if (!status) {
        return fail(argv[0] + " did not finish");
    }
    if (!exited_with(status, 0)) {
        return fail(argv[0] + " failed with wait status " + std::to_string(*status));
    }
    return {};
}

Status PulseServer::launch() {
    const fs::path home = m_dir / "home";
    const fs::path runtime = m_dir / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The pulse plugin is ALSA's default only while a server runs on some machines; say so
    // outright for every HOME that holds this file.
    std::ofstream(asoundrc()) << "pcm.!default { type pulse }\n"
                                 "ctl.!default { type pulse }\n";

    const fs::path server_log = m_dir / "pulseaudio.log";
    auto server = start_tool({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "-L", "module-native-protocol-unix", "-L",
                              "module-null-sink sink_name=virtmic rate=16000 channels=1"},
                             server_log, server_log);
    if (!server) {
        return std::unexpected(server.error());
    }
    m_server = std::move(*server);

    auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        if (!m_server->running()) {
            return fail("pulseaudio exited");
        }
        if (run_to_end({"pactl", "info"}, 5s)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return fail("pulseaudio did not come up");
        }
        std::this_thread::sleep_for(20ms);
    }
    if (auto set = run_to_end({"pactl", "set-default-source", "virtmic.monitor"}, 5s); !set) {
        return set;
    }
    // Keeps the sink running, so its monitor delivers audio in real time.
    const fs::path tool_log = m_dir / "tools.log";
    auto feeder = start_tool({"pacat", "--playback", "--raw", "-d", "virtmic", "--rate=16000",
                              "--channels=1", "--format=s16le", CLIENT_LATENCY, "/dev/zero"},
                             tool_log, tool_log);
    if (!feeder) {
        return std::unexpected(feeder.error());
    }
    m_feeder = std::move(*feeder);
    return {};
}

PulseServer::~PulseServer() {
    m_feeder.reset();
    m_server.reset();
}

Status PulseServer::play(const fs::path& wav) {
    return run_to_end({"paplay", CLIENT_LATENCY, "-d", "virtmic", wav.string()}, 60s);
}

Result<ChildProcess> PulseServer::record(const fs::path& raw_path) {
    return start_tool({"parec", "--raw", "-d", "virtmic.monitor", "--rate=16000", "--channels=1",
                       "--format=s16le", CLIENT_LATENCY},
                      raw_path, m_dir / "tools.log");
}

std::string PulseServer::log() const {
    std::ostringstream out;
    for (const char* name : {"pulseaudio.log", "tools.log"}) {
        std::ifstream in(m_dir / name);
        out << "--- " << name << "\n" << in.rdbuf() << "\n";
    }
    return out.str();
}

std::vector<std::int16_t> read_raw_s16(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto lo = static_cast<unsigned char>(bytes[2 * i]);
        auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        samples[i] = static_cast<std::int16_t>(lo | (hi << 8));
    }
    return samples;
}

std::vector<double> window_rms(const std::vector<float>& samples, std::size_t window) {
    std::vector<double> out;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i) {
            sum += static_cast<double>(samples[i]) * samples[i];
        }
        out.push_back(std::sqrt(sum / static_cast<double>(window)));
    }
    return out;
}

} // namespace quorvel::test
