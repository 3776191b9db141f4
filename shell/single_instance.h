// Single instance: an exclusive flock on <runtime dir>/<identifier>-sim is the mutex; the
// first instance listens on the Unix socket <runtime dir>/<identifier>-siw. A later start
// that finds the lock taken sends "<cwd>|<arg0>|<arg1>..." over the socket and ends;
// when nobody listens it starts as a normal instance.
// Threads: acquire() on the main thread while the App is built; the handler runs on the
// main loop.
#pragma once

#include "platform/common/error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::shell {

class SingleInstance {
public:
    using Handler = std::function<void(std::vector<std::string> args, std::string cwd)>;

    enum class Outcome { Primary, HandedOver, Unclaimed };

    // Primary: we hold the lock and listen. HandedOver: another instance took the message
    // (the caller ends the process with exit code 0). Unclaimed: the lock is held but no
    // one listens; we run as a normal instance without listening.
    [[nodiscard]] static Result<std::pair<Outcome, std::unique_ptr<SingleInstance>>>
    acquire(const std::filesystem::path& runtime_dir, const std::string& identifier,
            const std::vector<std::string>& argv, Handler handler);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // "<cwd>|<args...>" split back into its parts.
    static std::pair<std::string, std::vector<std::string>> parse_message(const std::string& text);

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel::shell
