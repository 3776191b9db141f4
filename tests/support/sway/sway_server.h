// A headless sway of the test's own: its own runtime folder, Wayland socket and IPC socket,
// started as the unprivileged user 65534 (sway refuses to run as root) and stopped by its
// process id. The sockets are open to every user, so the test's clients, which run as
// root, connect through absolute paths and keep runtime folders of their own.
//
// Threads: start and stop on the test's main thread (the server dies with the thread that
// started it); the accessors from any thread.
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/temp_home.h"
#include "tests/support/sway/injected_keys.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

struct SwayOptions {
    int width = 1280;
    int height = 720;
    // Lines added to the configuration.
    std::string extra_config;
};

class SwayServer {
public:
    // Starts sway, waits until both sockets answer, and plugs in the user's keyboard (a
    // virtual keyboard of the test's): without a keyboard no client gets the focus.
    [[nodiscard]] static Result<std::unique_ptr<SwayServer>> start(const SwayOptions& options = {});
    ~SwayServer();
    SwayServer(const SwayServer&) = delete;
    SwayServer& operator=(const SwayServer&) = delete;

    // WAYLAND_DISPLAY for clients: the socket's absolute path.
    [[nodiscard]] const std::string& wayland_display() const { return m_wayland; }
    // SWAYSOCK.
    [[nodiscard]] const std::string& swaysock() const { return m_swaysock; }
    [[nodiscard]] pid_t pid() const { return m_process ? m_process->pid() : -1; }
    [[nodiscard]] bool running();
    // A folder the test's clients may use as XDG_RUNTIME_DIR (root's own, 0700).
    [[nodiscard]] const std::filesystem::path& client_runtime_dir() const {
        return m_client_runtime;
    }
    // The environment of a client: this process's, with the Wayland display, SWAYSOCK and
    // the client runtime folder, and without DISPLAY.
    [[nodiscard]] std::map<std::string, std::string> client_env() const;
    // Runs sway commands over IPC; fails with sway's error.
    [[nodiscard]] Status command(const std::string& commands) const;
    // A reply of sway's IPC as JSON text (GET_TREE, GET_OUTPUTS...).
    [[nodiscard]] Result<std::string> query(std::uint32_t type) const;
    // A PNG of the whole output, taken with grim.
    [[nodiscard]] Status screenshot(const std::filesystem::path& png) const;
    // The whole output's pixels now, taken with grim (its PPM, read back).
    struct Pixels {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgb; // rows top to bottom, three bytes a pixel
        // 0xRRGGBB of the pixel at (x, y).
        [[nodiscard]] std::uint32_t at(int x, int y) const;
    };
    [[nodiscard]] Result<Pixels> capture(const std::filesystem::path& folder) const;
    // sway's log so far (for failure messages).
    [[nodiscard]] std::string log() const;
    // The user's keyboard.
    [[nodiscard]] InjectedKeys& keys() const { return *m_keys; }
    // Stops sway by its pid.
    void stop();

private:
    SwayServer() = default;
    [[nodiscard]] Status grim(const std::filesystem::path& file, const char* type) const;

    std::unique_ptr<TempDir> m_root;
    std::filesystem::path m_client_runtime;
    std::string m_wayland;
    std::string m_swaysock;
    std::optional<ChildProcess> m_process;
    std::unique_ptr<InjectedKeys> m_keys;
};

} // namespace quorvel::test
