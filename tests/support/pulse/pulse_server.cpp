#include "tests/support/pulse/pulse_server.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace quorvel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The null sink's default latency is 2 s; a stream asking for as much makes the sink
// rewind over audio its monitor has already passed on, so the played sound never reaches
// the monitor. Short client latencies avoid the rewinds.
constexpr const char* CLIENT_LATENCY = "--latency-msec=50";

std::expected<void, std::string> run_to_end(const std::vector<std::string>& argv,
                                            const fs::path& log, std::chrono::milliseconds limit) {
    auto child = ChildProcess::spawn(argv, std::nullopt, log);
    if (!child) {
        return std::unexpected(child.error());
    }
    auto status = child->wait(limit);
    if (!status) {
        return std::unexpected(argv[0] + " did not finish");
    }
    if (*status != 0) {
        return std::unexpected(argv[0] + " failed with status " + std::to_string(*status));
    }
    return {};
}

} // namespace

std::expected<ChildProcess, std::string>
ChildProcess::spawn(const std::vector<std::string>& argv,
                    const std::optional<fs::path>& stdout_path,
                    const std::optional<fs::path>& log_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = log_path ? log_path->string() : "/dev/null";
    const std::string out = stdout_path ? stdout_path->string() : log;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
    return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_status(other.m_status) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    stop();
}

bool ChildProcess::running() {
    if (m_pid <= 0 || m_status) {
        return false;
    }
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

void ChildProcess::stop() {
    if (m_pid <= 0) {
        return;
    }
    if (running()) {
        kill(m_pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        if (running()) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
}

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

std::expected<std::unique_ptr<PulseServer>, std::string> PulseServer::start() {
    keep_alsa_plugins_loaded();
    std::unique_ptr<PulseServer> server(new PulseServer());
    std::string pattern = (fs::temp_directory_path() / "quorvel-pulse-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected("cannot create a temp folder");
    }
    server->m_dir = pattern;
    if (auto launched = server->launch(); !launched) {
        return std::unexpected(launched.error() + "\n" + server->log());
    }
    return server;
}

std::expected<void, std::string> PulseServer::launch() {
    const fs::path home = m_dir / "home";
    const fs::path runtime = m_dir / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // The pulse plugin is ALSA's default only while a server runs on some machines; say so
    // outright for this test's HOME.
    std::ofstream(home / ".asoundrc") << "pcm.!default { type pulse }\n"
                                         "ctl.!default { type pulse }\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse" / "native").string()).c_str(), 1);
    unsetenv("PULSE_SINK");
    unsetenv("PULSE_SOURCE");

    auto server =
        ChildProcess::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                             "--use-pid-file=no", "-L", "module-native-protocol-unix", "-L",
                             "module-null-sink sink_name=virtmic rate=16000 channels=1"},
                            std::nullopt, m_dir / "pulseaudio.log");
    if (!server) {
        return std::unexpected(server.error());
    }
    m_server = std::move(*server);

    const fs::path tool_log = m_dir / "tools.log";
    auto deadline = std::chrono::steady_clock::now() + 15s;
    for (;;) {
        if (!m_server->running()) {
            return std::unexpected("pulseaudio exited");
        }
        if (run_to_end({"pactl", "info"}, tool_log, 5s)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected("pulseaudio did not come up");
        }
        std::this_thread::sleep_for(20ms);
    }
    if (auto set = run_to_end({"pactl", "set-default-source", "virtmic.monitor"}, tool_log, 5s);
        !set) {
        return set;
    }
    auto feeder =
        ChildProcess::spawn({"pacat", "--playback", "--raw", "-d", "virtmic", "--rate=16000",
                             "--channels=1", "--format=s16le", CLIENT_LATENCY, "/dev/zero"},
                            std::nullopt, tool_log);
    if (!feeder) {
        return std::unexpected(feeder.error());
    }
    m_feeder = std::move(*feeder);
    return {};
}

PulseServer::~PulseServer() {
    m_feeder.reset();
    m_server.reset();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::expected<void, std::string> PulseServer::play(const fs::path& wav) {
    return run_to_end({"paplay", CLIENT_LATENCY, "-d", "virtmic", wav.string()},
                      m_dir / "tools.log", 60s);
}

std::expected<ChildProcess, std::string> PulseServer::record(const fs::path& raw_path) {
    return ChildProcess::spawn({"parec", "--raw", "-d", "virtmic.monitor", "--rate=16000",
                                "--channels=1", "--format=s16le", CLIENT_LATENCY},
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

// ThreadSanitizer cannot see the locks inside the uninstrumented PulseAudio client library
// that ALSA's pulse plugin loads, and reports its own threads' accesses as races.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libpulse.so\n"
           "race:libpulsecommon\n"
           "called_from_lib:libpulse.so\n"
           "called_from_lib:libpulsecommon\n";
}
