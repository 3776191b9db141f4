// A headless KWin of the test's own: kwin_wayland --virtual on a Wayland socket of its own
// in this process's XDG_RUNTIME_DIR (the TempHome's), under a session bus of its own
// (kglobalaccel runs inside kwin_wayland in Plasma 5.27 and serves that bus), with a HOME
// of its own under `work_dir`, and no Xwayland. Both are stopped by process id.
//
// The packaged binary carries a file capability (cap_sys_resource) that this sandbox refuses
// to exec; a copy without it, under the same name (KWin looks itself up by it), runs.
// KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 announces the fake-input protocol to every client;
// without it KWin announces it only to a program whose desktop file (found by the path of
// its executable, under the session's XDG_DATA_HOME/applications among others) lists
// org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces, as on a user's Plasma session.
//
// Threads: the test's main thread (children die with the thread that started them).
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/session_bus.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace quorvel::test {

struct KwinSessionOptions {
    // Every client may use fake input (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1).
    bool trust_every_client = true;
    // The keyboard layout KWin gives the seat (its kxkbrc); empty: KWin's default, "us".
    std::string keyboard_layout;
};

class KwinSession {
public:
    // Waits until the socket accepts clients and kglobalaccel is on the bus.
    [[nodiscard]] static Result<KwinSession> start(const std::filesystem::path& work_dir,
                                                   KwinSessionOptions options = {});
    KwinSession(KwinSession&&) noexcept = default;
    KwinSession& operator=(KwinSession&&) noexcept = default;
    ~KwinSession();

    // The socket's name in XDG_RUNTIME_DIR, as WAYLAND_DISPLAY takes it.
    [[nodiscard]] const std::string& socket() const { return m_socket; }
    [[nodiscard]] const std::string& bus_address() const { return m_bus->address(); }
    [[nodiscard]] pid_t pid() const { return m_kwin->pid(); }
    [[nodiscard]] const std::filesystem::path& home() const { return m_home; }
    // Where the session started on `work_dir` looks for its clients' desktop files first
    // (it reads them when it starts).
    [[nodiscard]] static std::filesystem::path
    applications_dir(const std::filesystem::path& work_dir) {
        return work_dir / "kwin-home" / ".local" / "share" / "applications";
    }
    // The environment of a client of this session: its socket, its bus, its HOME, GTK on
    // Wayland and no accessibility bus.
    [[nodiscard]] std::map<std::string, std::string> client_env() const;
    [[nodiscard]] std::string kwin_log() const { return m_kwin->stderr_text(); }

private:
    KwinSession() = default;
    std::optional<DbusSession> m_bus;
    std::optional<ChildProcess> m_kwin;
    std::string m_socket;
    std::filesystem::path m_home;
};

} // namespace quorvel::test
