// The access token from a real Secret Service: a private session bus and an unlocked
// gnome-keyring started by the test, the token stored with secret-tool; and the ways the
// store fails: no bus, no Secret Service on the bus, a locked keyring.
#include "platform/log/log.h"
#include "platform/secret_store/secret_store.h"
#include "src/transcribe/endpoints.h"
#include "tests/support/common/child_process.h"
#include "tests/support/common/session_bus.h"
#include "tests/support/common/temp_home.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

// Runs a tool with `input` on its standard input; its output goes to `dir`.
test::ChildProcess start(const std::vector<std::string>& argv, const std::string& input,
                         const fs::path& dir) {
    test::ChildOptions options;
    options.stdin_pipe = true;
    options.stdout_path = dir / (argv[0] + ".out");
    options.stderr_path = dir / (argv[0] + ".out");
    options.append = true;
    auto child = test::ChildProcess::start(argv, options);
    EXPECT_TRUE(child) << child.error().text();
    if (!child) {
        std::abort();
    }
    EXPECT_TRUE(child->write_stdin(input));
    child->close_stdin();
    return std::move(*child);
}

// The tool's exit code once it ended (-1 when it did not end in time or was killed).
int run_to_end(const std::vector<std::string>& argv, const std::string& input,
               const fs::path& dir) {
    auto child = start(argv, input, dir);
    const auto status = child.wait(30s);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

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
    auto read = get_access_token(platform::secret_service_access_token);
    ASSERT_FALSE(read) << what;
    EXPECT_EQ(token_store_failure_text(read.error()),
              "Cannot read the access token: " + raw.error().text());
    EXPECT_EQ(lines, std::vector<std::string>{"Failed to read access token: " + raw.error().text()})
        << what;
}

int gdbus(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "--dest",
                                     "org.freedesktop.secrets",
                                     "--object-path",
                                     "/org/freedesktop/secrets",
                                     "--method"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_to_end(argv, "", dir);
}

TEST(SecretStoreTest, TellsAMissingTokenFromAStoreThatCannotHandItOut) {
    test::TempHome home("quorvel-keyring");
    const fs::path root = home.path().parent_path();
    fs::create_directories(home.path() / ".local" / "share");
    unsetenv("DISPLAY");

    // No bus at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    expect_failure("no bus", "Could not connect");

    // A bus with no Secret Service on it.
    // The bus has no service files, so nothing is started on demand and the Secret Service
    // is there only once the test starts the keyring.
    auto bus = test::DbusSession::start(root, false);
    ASSERT_TRUE(bus) << bus.error().text();
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    expect_failure("no Secret Service", "org.freedesktop.secrets");

    test::ChildProcess keyring =
        start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
              "test-password", root);

    // The keyring answers once it has taken its name on the bus; secret-tool then succeeds.
    const std::string token = "tok-3c1f-SECRET";
    bool stored = false;
    for (int i = 0; i < 100 && !stored; ++i) {
        stored = run_to_end({"secret-tool", "store", "--label=Quorvel access token", "service",
                             "com.quorvel.app", "account", "other"},
                            "x", root) == 0;
        if (!stored) {
            usleep(50 * 1000);
        }
    }
    ASSERT_TRUE(stored);
    // No such item: the one case that is "no token".
    auto absent = get_access_token(platform::secret_service_access_token);
    ASSERT_TRUE(absent) << absent.error().text();
    EXPECT_EQ(*absent, std::nullopt);

    ASSERT_EQ(run_to_end({"secret-tool", "store", "--label=Quorvel access token", "service",
                          "com.quorvel.app", "account", "access-token"},
                         token, root),
              0);
    auto found = get_access_token(platform::secret_service_access_token);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, token);

    // Locked, with no prompt to unlock it on this bus: the token is there but out of reach.
    ASSERT_EQ(gdbus({"org.freedesktop.Secret.Service.Lock",
                     "['/org/freedesktop/secrets/aliases/default']"},
                    root),
              0);
    expect_failure("locked keyring", "the keyring that holds the access token is locked");

    keyring.stop();
}

} // namespace
} // namespace quorvel
