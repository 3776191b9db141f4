// A child process of the test, started from an argv and stopped by its own pid (never
// looked up by name). It dies with the thread that started it, even when the test crashes
// before its destructors run (PR_SET_PDEATHSIG), so start children from the test's main
// thread.
//
// Its standard input is /dev/null or a pipe the test writes; its standard output and
// error go to files (or /dev/null). Stopped at destruction when still running.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quorvel::test {

struct ChildOptions {
    // The child's whole environment; none: this process's environment as it is now.
    std::optional<std::map<std::string, std::string>> env;
    std::filesystem::path stdout_path; // empty: /dev/null
    std::filesystem::path stderr_path; // empty: /dev/null
    // Add to the output files (several children sharing one log) instead of starting
    // them afresh.
    bool append = false;
    std::filesystem::path cwd; // empty: this process's
    // Standard input from a pipe (write_stdin, close_stdin) instead of /dev/null.
    bool stdin_pipe = false;
};

class ChildProcess {
public:
    // argv[0] is looked up in this process's PATH.
    static Result<ChildProcess> start(const std::vector<std::string>& argv,
                                      const ChildOptions& options = {});
    // With exactly `env`, output into `output_dir`/`name`.stdout and .stderr.
    static Result<ChildProcess> spawn(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& env,
                                      const std::filesystem::path& output_dir,
                                      const std::string& name,
                                      const std::filesystem::path& cwd = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    [[nodiscard]] pid_t pid() const { return m_pid; }
    // The wait status (as from waitpid) once it ended within `limit`; none while it runs
    // (it is left running).
    std::optional<int> wait(std::chrono::milliseconds limit);
    [[nodiscard]] bool running();
    // SIGTERM, then SIGKILL when it has not ended within 5 s; reaped either way.
    void stop();

    // Writes all of `text` to the standard input pipe; false when it is closed or broken.
    bool write_stdin(std::string_view text);
    void close_stdin();

    [[nodiscard]] std::string stdout_text() const;
    [[nodiscard]] std::string stderr_text() const;

private:
    ChildProcess(pid_t pid, int stdin_fd, std::filesystem::path out, std::filesystem::path err)
        : m_pid(pid)
        , m_stdin(stdin_fd)
        , m_out(std::move(out))
        , m_err(std::move(err)) {}

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::optional<int> m_status;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

// Whether a wait status says the process exited with `code`.
[[nodiscard]] bool exited_with(const std::optional<int>& status, int code);

} // namespace quorvel::test
