// The one logging facade of the program. Every module logs through it with its own
// target (the module path, e.g. "quorvel_lib::transcribe").
//
// Contract:
// - Records below info are dropped for every target.
// - Records logged before init() are dropped (nothing is installed yet).
// - Each record is one whole line "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n"
//   (UTC), written to the log file and to standard output; safe from any thread.
// - The log file never grows past 5,000,000 bytes: see log_file.h for the rotation rule.
#pragma once

#include "platform/common/error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_word(Level level);

struct Config {
    std::filesystem::path folder; // created with its parents when missing
    std::string file_stem;        // "quorvel" -> folder/quorvel.log
    bool to_stdout = true;
};

// Source of the records' time stamps; an empty function restores the system clock.
// Tests inject a fixed time; the program never calls it.
void set_clock(std::function<std::chrono::system_clock::time_point()> clock);

// The record's line, line feed included:
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n" with the time in UTC.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message);

// Opens (rotating when already too large) the log file and installs the logger.
// Fails when the folder cannot be created or the file cannot be opened.
[[nodiscard]] Status init(const Config& config);

// Removes the installed logger (tests; the program never calls it).
void shutdown();

[[nodiscard]] bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

// Observes every record that passes the level filter, whether or not init() ran.
// Tests use it to assert log lines; returns a handle that removes the observer.
// The observer runs on the logging thread under the observers' lock: it must not log.
class ScopedObserver {
public:
    using Fn = std::function<void(Level, std::string_view target, std::string_view message)>;
    explicit ScopedObserver(Fn fn);
    ~ScopedObserver();
    ScopedObserver(const ScopedObserver&) = delete;
    ScopedObserver& operator=(const ScopedObserver&) = delete;

private:
    int m_id;
};

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Debug)) {
        write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    if (enabled(Level::Trace)) {
        write(Level::Trace, target, fmt::format(f, std::forward<Args>(args)...));
    }
}

} // namespace quorvel::log
