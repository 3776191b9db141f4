#include "tests/support/desktop/test_keyring.h"

#include "tests/support/common/wait_until.h"

#include <chrono>

#include <sys/wait.h>

namespace quorvel::test {

using namespace std::chrono_literals;

Result<std::unique_ptr<TestKeyring>> TestKeyring::start(std::map<std::string, std::string> env,
                                                        std::filesystem::path work_dir) {
    // The daemon stays our child (foreground); its password comes on stdin.
    auto daemon = ChildProcess::spawn(
        {"sh", "-c",
         "printf test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
        env, work_dir, "keyring");
    if (!daemon) {
        return std::unexpected(daemon.error());
    }
    std::unique_ptr<TestKeyring> keyring(
        new TestKeyring(std::move(env), std::move(work_dir), std::move(*daemon)));
    // Until the daemon owns the name, a lookup would start a second one by activation.
    const bool owned = wait_until(
        [&] {
            auto probe = ChildProcess::spawn(
                {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.secrets"},
                keyring->m_env, keyring->m_work, "name-probe");
            return probe && probe->wait(5s) &&
                   probe->stdout_text().find("boolean true") != std::string::npos;
        },
        15s);
    if (!owned) {
        return fail("the keyring did not come up");
    }
    return keyring;
}

std::optional<int> TestKeyring::run(const std::vector<std::string>& argv,
                                    const std::string& name) const {
    auto child = ChildProcess::spawn(argv, m_env, m_work, name);
    if (!child) {
        return std::nullopt;
    }
    auto status = child->wait(20s);
    return status ? std::optional<int>(WEXITSTATUS(*status)) : std::nullopt;
}

bool TestKeyring::store_token(const std::string& token) const {
    return run({"sh", "-c",
                "printf %s '" + token +
                    "' | secret-tool store --label=Quorvel service com.quorvel.app account "
                    "access-token"},
               "secret-store") == 0;
}

void TestKeyring::clear_token() const {
    // A token that is not there is as cleared as one that was removed.
    (void)run({"secret-tool", "clear", "service", "com.quorvel.app", "account", "access-token"},
              "secret-clear");
}

} // namespace quorvel::test
