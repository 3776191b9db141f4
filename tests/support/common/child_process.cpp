#include "tests/support/common/child_process.h"

#include "tests/support/common/files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace quorvel::test {

namespace {

using namespace std::chrono_literals;

int open_output(const std::filesystem::path& path, bool append) {
    if (path.empty()) {
        return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC),
                  0644);
}

} // namespace

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                         const ChildOptions& options) {
    if (argv.empty()) {
        return fail("no program to start");
    }
    // Everything the child needs is made before fork: between fork and exec a child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char*> raw_argv;
    for (const auto& a : argv) {
        raw_argv.push_back(const_cast<char*>(a.c_str()));
    }
    raw_argv.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> raw_env;
    if (options.env) {
        for (const auto& [key, value] : *options.env) {
            env_text.push_back(key + "=" + value);
        }
        for (auto& e : env_text) {
            raw_env.push_back(e.data());
        }
        raw_env.push_back(nullptr);
    }
    char** child_env = options.env ? raw_env.data() : environ;

    const int out_fd = open_output(options.stdout_path, options.append);
    const int err_fd = open_output(options.stderr_path, options.append);
    int in_pipe[2] = {-1, -1};
    if (out_fd < 0 || err_fd < 0 || (options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)) {
        const std::string why = std::strerror(errno);
        for (int fd : {out_fd, err_fd, in_pipe[0], in_pipe[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        return fail("cannot set up the output of " + argv[0], why);
    }
    const int in_fd = options.stdin_pipe ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (cwd != nullptr && ::chdir(cwd) != 0) {
            ::_exit(126);
        }
        ::execvpe(raw_argv[0], raw_argv.data(), child_env);
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(in_fd);
    ::close(out_fd);
    ::close(err_fd);
    if (pid < 0) {
        if (in_pipe[1] >= 0) {
            ::close(in_pipe[1]);
        }
        return fail("cannot start " + argv[0], std::strerror(fork_errno));
    }
    return ChildProcess(pid, in_pipe[1], options.stdout_path, options.stderr_path);
}

Result<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& argv,
                                         const std::map<std::string, std::string>& env,
                                         const std::filesystem::path& output_dir,
                                         const std::string& name,
                                         const std::filesystem::path& cwd) {
    ChildOptions options;
    options.env = env;
    options.stdout_path = output_dir / (name + ".stdout");
    options.stderr_path = output_dir / (name + ".stderr");
    options.cwd = cwd;
    return start(argv, options);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_stdin(std::exchange(other.m_stdin, -1))
    , m_status(other.m_status)
    , m_out(std::move(other.m_out))
    , m_err(std::move(other.m_err)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        close_stdin();
        m_pid = std::exchange(other.m_pid, -1);
        m_stdin = std::exchange(other.m_stdin, -1);
        m_status = other.m_status;
        m_out = std::move(other.m_out);
        m_err = std::move(other.m_err);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    close_stdin();
    stop();
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (m_status || m_pid <= 0) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool ChildProcess::running() {
    return m_pid > 0 && !wait(0ms).has_value();
}

void ChildProcess::stop() {
    if (!running()) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    if (!wait(5s)) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_status = status;
    }
}

bool ChildProcess::write_stdin(std::string_view text) {
    while (m_stdin >= 0 && !text.empty()) {
        const ssize_t n = ::write(m_stdin, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return m_stdin >= 0;
}

void ChildProcess::close_stdin() {
    if (m_stdin >= 0) {
        ::close(m_stdin);
        m_stdin = -1;
    }
}

std::string ChildProcess::stdout_text() const {
    return m_out.empty() ? std::string() : read_file(m_out);
}

std::string ChildProcess::stderr_text() const {
    return m_err.empty() ? std::string() : read_file(m_err);
}

bool exited_with(const std::optional<int>& status, int code) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

} // namespace quorvel::test
