#include "tests/support/sway/sway_server.h"

#include "platform/sway_ipc/sway_ipc.h"
#include "tests/support/common/files.h"
#include "tests/support/common/wait_until.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::test {

namespace {

using namespace std::chrono_literals;

// The user sway runs as; 65534 is "nobody" on Debian.
constexpr int SWAY_UID = 65534;

std::string config_text(const SwayOptions& options) {
    return fmt::format("xwayland disable\n"
                       "output HEADLESS-1 mode {}x{} position 0 0\n"
                       "default_border none\n"
                       "focus_follows_mouse no\n"
                       "{}\n",
                       options.width, options.height, options.extra_config);
}

[[nodiscard]] Status make_folder(const std::filesystem::path& path, mode_t mode, bool for_sway) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error || chmod(path.c_str(), mode) != 0 ||
        (for_sway && chown(path.c_str(), SWAY_UID, SWAY_UID) != 0)) {
        return fail("Failed to prepare " + path.string());
    }
    return {};
}

} // namespace

Result<std::unique_ptr<SwayServer>> SwayServer::start(const SwayOptions& options) {
    std::unique_ptr<SwayServer> server(new SwayServer());
    server->m_root = std::make_unique<TempDir>("quorvel-sway");
    const std::filesystem::path root = server->m_root->path();
    // sway's folder: its own, but open to every user for the sockets in it.
    const std::filesystem::path sway_dir = root / "sway";
    server->m_client_runtime = root / "client-runtime";
    if (Status ok = make_folder(root, 0711, false); !ok) {
        return std::unexpected(ok.error());
    }
    if (Status ok = make_folder(sway_dir, 0711, true); !ok) {
        return std::unexpected(ok.error());
    }
    if (Status ok = make_folder(server->m_client_runtime, 0700, false); !ok) {
        return std::unexpected(ok.error());
    }
    const std::filesystem::path config = sway_dir / "config";
    write_file(config, config_text(options));
    chmod(config.c_str(), 0644);
    server->m_wayland = (sway_dir / "wayland-1").string();
    server->m_swaysock = (sway_dir / "ipc.sock").string();

    std::map<std::string, std::string> env{
        {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"},
        {"HOME", sway_dir.string()},
        {"XDG_RUNTIME_DIR", sway_dir.string()},
        {"SWAYSOCK", server->m_swaysock},
        {"WLR_BACKENDS", "headless"},
        {"WLR_LIBINPUT_NO_DEVICES", "1"},
        {"WLR_RENDERER", "pixman"},
    };
    // umask 0: the sockets sway makes must take connections from the test's root clients
    // whatever capabilities root has here.
    const std::vector<std::string> argv{"setpriv",
                                        fmt::format("--reuid={}", SWAY_UID),
                                        fmt::format("--regid={}", SWAY_UID),
                                        "--clear-groups",
                                        "--pdeathsig=TERM",
                                        "--",
                                        "sh",
                                        "-c",
                                        "umask 0; exec sway -c \"$0\"",
                                        config.string()};
    ChildOptions child;
    child.env = env;
    child.stdout_path = root / "sway.log";
    child.stderr_path = root / "sway.log";
    child.append = true;
    auto process = ChildProcess::start(argv, child);
    if (!process) {
        return std::unexpected(process.error());
    }
    server->m_process.emplace(std::move(*process));
    SwayServer* raw = server.get();
    const bool ready = wait_until(
        [raw] {
            return !raw->m_process->running() ||
                   (std::filesystem::exists(raw->m_wayland) && raw->query(7).has_value());
        },
        20s);
    if (!ready || !server->m_process->running()) {
        return fail("sway did not start", server->log());
    }
    auto keys = InjectedKeys::connect(server->m_wayland);
    if (!keys) {
        return std::unexpected(keys.error());
    }
    server->m_keys = std::move(*keys);
    return server;
}

SwayServer::~SwayServer() {
    stop();
}

bool SwayServer::running() {
    return m_process && m_process->running();
}

void SwayServer::stop() {
    m_keys.reset();
    if (m_process) {
        m_process->stop();
        m_process.reset();
    }
}

std::map<std::string, std::string> SwayServer::client_env() const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    env.erase("DISPLAY");
    env["WAYLAND_DISPLAY"] = m_wayland;
    env["SWAYSOCK"] = m_swaysock;
    env["XDG_RUNTIME_DIR"] = m_client_runtime.string();
    env["GDK_BACKEND"] = "wayland";
    env["NO_AT_BRIDGE"] = "1";
    return env;
}

Status SwayServer::command(const std::string& commands) const {
    auto socket = platform::sway::IpcSocket::connect(m_swaysock);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    return socket->run_command(commands);
}

Result<std::string> SwayServer::query(std::uint32_t type) const {
    auto socket = platform::sway::IpcSocket::connect(m_swaysock);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    auto reply = socket->request(static_cast<platform::sway::MessageType>(type), "");
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return reply->payload;
}

Status SwayServer::screenshot(const std::filesystem::path& png) const {
    return grim(png, "png");
}

Status SwayServer::grim(const std::filesystem::path& file, const char* type) const {
    ChildOptions child;
    child.env = client_env();
    auto grim = ChildProcess::start({"grim", "-t", type, file.string()}, child);
    if (!grim) {
        return std::unexpected(grim.error());
    }
    if (!exited_with(grim->wait(std::chrono::seconds(20)), 0)) {
        return fail("grim failed");
    }
    return {};
}

std::uint32_t SwayServer::Pixels::at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return std::uint32_t(rgb[i]) << 16 | std::uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
}

Result<SwayServer::Pixels> SwayServer::capture(const std::filesystem::path& folder) const {
    const std::filesystem::path ppm = folder / "sway-capture.ppm";
    if (Status taken = grim(ppm, "ppm"); !taken) {
        return std::unexpected(taken.error());
    }
    // grim writes "P6\n<width> <height>\n255\n" and the pixels.
    std::istringstream in(read_file(ppm));
    std::string magic;
    Pixels pixels;
    int depth = 0;
    in >> magic >> pixels.width >> pixels.height >> depth;
    in.get();
    if (magic != "P6" || pixels.width <= 0 || pixels.height <= 0 || depth != 255) {
        return fail("grim wrote no PPM", magic);
    }
    pixels.rgb.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 3);
    in.read(reinterpret_cast<char*>(pixels.rgb.data()), std::streamsize(pixels.rgb.size()));
    if (in.gcount() != std::streamsize(pixels.rgb.size())) {
        return fail("grim's PPM is short");
    }
    return pixels;
}

std::string SwayServer::log() const {
    return m_root ? read_file(m_root->path() / "sway.log") : std::string();
}

} // namespace quorvel::test
