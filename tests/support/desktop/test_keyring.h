// A Secret Service of the test's own: gnome-keyring's secrets component, unlocked, as a
// child of the test (in the foreground, stopped by its pid) on the session bus the test
// gives it, and the program's access token stored in it with secret-tool.
//
// Threads: the test's main thread (the daemon dies with the thread that started it).
#pragma once

#include "platform/common/error.h"
#include "tests/support/common/child_process.h"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

class TestKeyring {
public:
    // `env` is the whole environment of the daemon and of secret-tool (PATH, HOME, the
    // session bus's DBUS_SESSION_BUS_ADDRESS); their output goes into `work_dir`. Returns
    // once the daemon owns org.freedesktop.secrets.
    [[nodiscard]] static Result<std::unique_ptr<TestKeyring>>
    start(std::map<std::string, std::string> env, std::filesystem::path work_dir);

    // The token under service=com.quorvel.app, account=access-token.
    [[nodiscard]] bool store_token(const std::string& token) const;
    void clear_token() const;

private:
    TestKeyring(std::map<std::string, std::string> env, std::filesystem::path work_dir,
                ChildProcess daemon)
        : m_env(std::move(env))
        , m_work(std::move(work_dir))
        , m_daemon(std::move(daemon)) {}
    // Runs a short tool to its end; its exit status (nothing when it hung).
    std::optional<int> run(const std::vector<std::string>& argv, const std::string& name) const;

    std::map<std::string, std::string> m_env;
    std::filesystem::path m_work;
    ChildProcess m_daemon;
};

} // namespace quorvel::test
