// Every log record a test's code writes while a LogCapture lives, in order, from any
// thread. A test asks for the records, for one target's messages, or for lines in the
// "LEVEL target: message" form, and may wait for a record to arrive.
//
// The observer runs under the logger's observer lock: it only appends and wakes waiters.
#pragma once

#include "platform/log/log.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::test {

struct LogRecord {
    log::Level level;
    std::string target;
    std::string message;
    bool operator==(const LogRecord&) const = default;
};

class LogCapture {
public:
    LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<LogRecord> records() const;
    // The messages logged under `target`.
    [[nodiscard]] std::vector<std::string> messages(std::string_view target) const;
    // Every record as "LEVEL target: message".
    [[nodiscard]] std::vector<std::string> lines() const;
    // How many records read `line` in the lines() form.
    [[nodiscard]] int count(std::string_view line) const;
    // Whether `target` logged exactly `message` at `level`.
    [[nodiscard]] bool has(log::Level level, std::string_view target,
                           std::string_view message) const;
    // Whether some target logged a message starting with `prefix` at `level`.
    [[nodiscard]] bool has_prefix(log::Level level, std::string_view prefix) const;
    // How many records, of any target, have exactly `message`.
    [[nodiscard]] std::size_t count_message(std::string_view message) const;
    // Whether some message, of any target, contains `needle`.
    [[nodiscard]] bool mentions(std::string_view needle) const;
    // All of it in the lines() form, one per line, for failure messages.
    [[nodiscard]] std::string dump() const;
    // Whether some record satisfies `match`.
    [[nodiscard]] bool any(const std::function<bool(const LogRecord&)>& match) const;
    // Waits until some record satisfies `match`; false when the time ran out first.
    bool wait_for_match(const std::function<bool(const LogRecord&)>& match,
                        std::chrono::milliseconds timeout);
    // Waits for a record that reads `line` in the lines() form.
    bool wait_for(std::string_view line,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Drops what was captured so far.
    void clear();

    // "LEVEL target: message".
    static std::string line_of(const LogRecord& record);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<LogRecord> m_records; // guarded by m_mutex
    log::ScopedObserver m_observer;   // last: it goes first, before what it writes into
};

} // namespace quorvel::test
