// The access token from a real Secret Service: a private session bus and an unlocked
// gnome-keyring started by the test, the token stored with secret-tool; and the ways the
// store fails: no bus, no Secret Service on the bus, a locked keyring.
#include "platform/log/log.h"
#include "platform/secret_store/secret_store.h"
#include "src/transcribe/endpoints.h"

#include <csignal>
#include <cstdio>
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

// A session bus of the test's own: no service files, so nothing is started on demand and
// the Secret Service is there only once the test starts the keyring.
const char* const BUS_CONFIG = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The raw answer, then the one reader's: the same outcome, and a failure logged once with
// the store's error.
void expect_failure(const std::string& what, const std::string& cause_part) {
    std::vector<std::string> lines;
    log::ScopedObserver observer(
        [&](log::Level, std::string_view, std::string_view m) { lines.emplace_back(m); });
    auto raw = platform::secret_service_access_token();
    ASSERT_FALSE(raw) << what;
    EXPECT_EQ(raw.error().message, platform::LOOKUP_FAILED_TEXT) << what;
    EXPECT_NE(raw.error().text().find(cause_part), std::string::npos) << raw.error().text();
    auto read = get_access_token();
    ASSERT_FALSE(read) << what;
    EXPECT_EQ(token_store_failure_text(read.error()),
              "Cannot read the access token: " + raw.error().text());
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to read access token: " + raw.error().text()})
        << what;
}

int gdbus(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "--dest",
                                     "org.freedesktop.secrets",
                                     "--object-path",
                                     "/org/freedesktop/secrets",
                                     "--method"};
    argv.insert(argv.end(), args.begin(), args.end());
    return wait_exit(start(argv, "", false).pid);
}

TEST(SecretStoreTest, TellsAMissingTokenFromAStoreThatCannotHandItOut) {
    char pattern[] = "/tmp/quorvel-keyring-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "home" / ".local" / "share");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
    unsetenv("DISPLAY");

    // No bus at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    expect_failure("no bus", "Could not connect");

    // A bus with no Secret Service on it.
    {
        FILE* config = fopen((root / "bus.conf").c_str(), "w");
        ASSERT_NE(config, nullptr);
        fputs(BUS_CONFIG, config);
        fclose(config);
    }
    Child bus = start({"dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork",
                       "--print-address=1"},
                      "", true);
    ASSERT_FALSE(bus.first_line.empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.first_line.c_str(), 1);
    expect_failure("no Secret Service", "org.freedesktop.secrets");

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
    // No such item: the one case that is "no token".
    auto absent = get_access_token();
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_EQ(*absent, std::nullopt);

    Child tool = start({"secret-tool", "store", "--label=Quorvel access token", "service",
                        "com.quorvel.app", "account", "access-token"},
                       token, false);
    ASSERT_EQ(wait_exit(tool.pid), 0);
    auto found = get_access_token();
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, token);

    // Locked, with no prompt to unlock it on this bus: the token is there but out of reach.
    ASSERT_EQ(gdbus({"org.freedesktop.Secret.Service.Lock",
                     "['/org/freedesktop/secrets/aliases/default']"}),
              0);
    expect_failure("locked keyring", "the keyring that holds the access token is locked");

    stop(keyring.pid);
    stop(bus.pid);
    fs::remove_all(root);
}

} // namespace
} // namespace quorvel
