#include "tests/e2e/dictation/pulse_fixture.h"

#include "tests/support/desktop/desktop.h"

#include <fstream>
#include <vector>

#include <sys/wait.h>

namespace quorvel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
constexpr const char* CLIENT_LATENCY = "--latency-msec=50";
}

struct PulseFixture::Impl {
    TempDir dir;
    std::map<std::string, std::string> environment;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> feeder;

    fs::path home() const { return dir.path() / "home"; }

    std::map<std::string, std::string> tool_env() const {
        auto env = environment;
        env["PATH"] = "/usr/bin:/bin";
        env["HOME"] = home().string();
        return env;
    }

    bool run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
        auto child = ChildProcess::spawn(argv, tool_env(), dir.path(), "pulse-tool");
        if (!child) {
            return false;
        }
        auto status = child->wait(limit);
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
};

Result<std::unique_ptr<PulseFixture>> PulseFixture::start() {
    auto impl = std::make_unique<Impl>();
    const fs::path runtime = impl->dir.path() / "runtime";
    fs::create_directories(impl->home());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    // ALSA's default goes to the server in every HOME that holds this file.
    std::ofstream(impl->home() / ".asoundrc") << "pcm.!default { type pulse }\n"
                                                 "ctl.!default { type pulse }\n";
    impl->environment["XDG_RUNTIME_DIR"] = runtime.string();
    impl->environment["PULSE_SERVER"] = "unix:" + (runtime / "pulse" / "native").string();

    auto server =
        ChildProcess::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                             "--use-pid-file=no", "-L", "module-native-protocol-unix", "-L",
                             "module-null-sink sink_name=virtmic rate=16000 channels=1"},
                            impl->tool_env(), impl->dir.path(), "pulseaudio");
    if (!server) {
        return std::unexpected(server.error());
    }
    impl->server = std::make_unique<ChildProcess>(std::move(*server));
    const bool up = wait_until(
        [&] {
            return !impl->server->running() || impl->run_to_end({"pactl", "info"}, 5s);
        },
        15s);
    if (!up || !impl->server->running()) {
        return fail("pulseaudio did not come up", impl->server->stderr_text());
    }
    if (!impl->run_to_end({"pactl", "set-default-source", "virtmic.monitor"}, 5s)) {
        return fail("pactl set-default-source failed");
    }
    // Keeps the sink running, so its monitor delivers audio in real time.
    auto feeder =
        ChildProcess::spawn({"pacat", "--playback", "--raw", "-d", "virtmic", "--rate=16000",
                             "--channels=1", "--format=s16le", CLIENT_LATENCY, "/dev/zero"},
                            impl->tool_env(), impl->dir.path(), "pacat");
    if (!feeder) {
        return std::unexpected(feeder.error());
    }
    impl->feeder = std::make_unique<ChildProcess>(std::move(*feeder));
    return std::unique_ptr<PulseFixture>(new PulseFixture(std::move(impl)));
}

PulseFixture::PulseFixture(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl)) {}

PulseFixture::~PulseFixture() {
    if (m_impl->feeder) {
        m_impl->feeder->terminate();
    }
    if (m_impl->server) {
        m_impl->server->terminate();
    }
}

Status PulseFixture::play(const fs::path& wav) {
    if (!m_impl->run_to_end({"paplay", CLIENT_LATENCY, "-d", "virtmic", wav.string()}, 60s)) {
        return fail("paplay failed");
    }
    return {};
}

fs::path PulseFixture::asoundrc() const {
    return m_impl->home() / ".asoundrc";
}

std::map<std::string, std::string> PulseFixture::environment() const {
    return m_impl->environment;
}

} // namespace quorvel::test
