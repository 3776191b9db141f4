// The access token from a real Secret Service: a private session bus and an unlocked
// gnome-keyring started by the test, the token stored with secret-tool.
#include "platform/secret_store/secret_store.h"
#include "src/transcribe/endpoints.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// A child process with `input` on its standard input; its standard output is returned
// through `output` when asked for (read until the first line ends).
struct Child {
    pid_t pid = -1;
    std::string first_line;
};

Child start(const std::vector<std::string>& argv, const std::string& input, bool read_line) {
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[1]);
        close(out[0]);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    Child child{pid, {}};
    if (read_line) {
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            child.first_line.push_back(c);
        }
    }
    close(out[0]);
    return child;
}

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

TEST(SecretStoreTest, ReadsTheTokenFromTheSecretServiceAndNeverShowsIt) {
    char pattern[] = "/tmp/quorvel-keyring-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "home" / ".local" / "share");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);

    // No bus at all: an error, not a crash and not a token.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    auto none = platform::secret_service_access_token();
    EXPECT_FALSE(none);
    EXPECT_EQ(get_access_token(), std::nullopt);

    Child bus = start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, "", true);
    ASSERT_FALSE(bus.first_line.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.first_line.c_str(), 1);
    Child keyring =
        start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              "test-password", false);

    // The keyring answers once it has taken its name on the bus; secret-tool then succeeds.
    const std::string token = "tok-3c1f-SECRET";
    bool stored = false;
    for (int i = 0; i < 100 && !stored; ++i) {
        Child tool = start({"secret-tool", "store", "--label=Quorvel access token", "service",
                            "com.quorvel.app", "account", "other"},
                           "x", false);
        stored = wait_exit(tool.pid) == 0;
        if (!stored) {
            usleep(50 * 1000);
        }
    }
    ASSERT_TRUE(stored);
    auto absent = platform::secret_service_access_token();
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_EQ(*absent, std::nullopt);

    Child tool = start({"secret-tool", "store", "--label=Quorvel access token", "service",
                        "com.quorvel.app", "account", "access-token"},
                       token, false);
    ASSERT_EQ(wait_exit(tool.pid), 0);
    auto found = platform::secret_service_access_token();
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, token);
    EXPECT_EQ(get_access_token(), token);

    stop(keyring.pid);
    stop(bus.pid);
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel
