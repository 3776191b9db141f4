// Desktop pieces for shell and start-up tests: a private session bus, a child process
// with its own environment, a temp folder, and an X probe that reads what a window
// manager would see (mapped windows, WM hints, properties) and sends close requests.
// Every process is stopped by its own pid; nothing is looked up by name.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quorvel::test {

// A folder under /tmp removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A child process; its stdout and stderr go to files. Killed (SIGKILL) at destruction
// when still running.
class ChildProcess {
public:
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env,
                                      const std::filesystem::path& output_dir,
                                      const std::string& name,
                                      const std::filesystem::path& cwd = {});
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The wait status (as from waitpid) once it ended within the timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    [[nodiscard]] bool running();
    void terminate(); // SIGTERM then wait up to 5 s, then SIGKILL
    [[nodiscard]] std::string stdout_text() const;
    [[nodiscard]] std::string stderr_text() const;

private:
    ChildProcess(pid_t pid, std::filesystem::path out, std::filesystem::path err)
        : m_pid(pid)
        , m_out(std::move(out))
        , m_err(std::move(err)) {}
    pid_t m_pid;
    std::optional<int> m_status;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

// dbus-daemon --session of the test's own.
class DbusSession {
public:
    // With `activation` off the bus starts no services on demand: nothing (the
    // accessibility bus launcher, say) outlives the test as an orphan of its daemon.
    static Result<DbusSession> start(const std::filesystem::path& work_dir, bool activation = true);
    DbusSession(DbusSession&&) noexcept = default;
    ~DbusSession() = default;
    [[nodiscard]] const std::string& address() const { return m_address; }

private:
    DbusSession(ChildProcess daemon, std::string address)
        : m_daemon(std::make_unique<ChildProcess>(std::move(daemon)))
        , m_address(std::move(address)) {}
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

// Polls `done` every 20 ms until it holds or the timeout passes.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// What the X server knows of top-level windows, seen from a connection of its own.
class XProbe {
public:
    static Result<XProbe> open(const std::string& display);
    ~XProbe();
    XProbe(XProbe&& other) noexcept;
    XProbe& operator=(XProbe&&) = delete;
    XProbe(const XProbe&) = delete;

    struct TopLevel {
        std::uint64_t id = 0;
        std::string title; // _NET_WM_NAME or WM_NAME
        bool mapped = false;
        int width = 0;
        int height = 0;
    };
    // Children of the root window that carry a title (our GTK windows do).
    std::vector<TopLevel> top_levels();
    std::optional<TopLevel> find(const std::string& title);
    // WM_NORMAL_HINTS minimum size, when set.
    std::optional<std::pair<int, int>> min_size(std::uint64_t window);
    // _MOTIF_WM_HINTS as (flags, functions, decorations), when set.
    std::optional<std::vector<long>> motif_hints(std::uint64_t window);
    // WM_CLASS as (instance, class), when set: what desktops match StartupWMClass against.
    std::optional<std::pair<std::string, std::string>> wm_class(std::uint64_t window);
    // The first picture of _NET_WM_ICON, pixels as ARGB words, rows top to bottom.
    struct Icon {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> argb;
    };
    std::optional<Icon> net_wm_icon(std::uint64_t window);
    // Atom names in _NET_WM_STATE (GTK sets it before mapping when a hint asks for it).
    std::vector<std::string> net_wm_state(std::uint64_t window);
    // The window that has the input focus.
    std::uint64_t focus();
    // How many different colours the window's pixels hold (1 for a blank window).
    std::size_t distinct_colours(std::uint64_t window);
    // Sends WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager does for the close button.
    void request_close(std::uint64_t window);

private:
    explicit XProbe(void* display)
        : m_display(display) {}
    void* m_display; // Display*
};

} // namespace quorvel::test
