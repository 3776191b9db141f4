#include "tests/support/common/log_capture.h"

#include <algorithm>

namespace quorvel::test {

LogCapture::LogCapture()
    : m_observer([this](log::Level level, std::string_view target, std::string_view message) {
        {
            std::lock_guard lock(m_mutex);
            m_records.push_back({level, std::string(target), std::string(message)});
        }
        m_changed.notify_all();
    }) {}

std::vector<LogRecord> LogCapture::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& record : records()) {
        if (record.target == target) {
            out.push_back(record.message);
        }
    }
    return out;
}

std::string LogCapture::line_of(const LogRecord& record) {
    return std::string(log::level_word(record.level)) + " " + record.target + ": " + record.message;
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    for (const auto& record : records()) {
        out.push_back(line_of(record));
    }
    return out;
}

int LogCapture::count(std::string_view line) const {
    const auto all = records();
    return static_cast<int>(std::count_if(
        all.begin(), all.end(), [&](const LogRecord& record) { return line_of(record) == line; }));
}

bool LogCapture::has(log::Level level, std::string_view target, std::string_view message) const {
    return any([&](const LogRecord& record) {
        return record.level == level && record.target == target && record.message == message;
    });
}

bool LogCapture::has_prefix(log::Level level, std::string_view prefix) const {
    return any([&](const LogRecord& record) {
        return record.level == level && record.message.starts_with(prefix);
    });
}

std::size_t LogCapture::count_message(std::string_view message) const {
    const auto all = records();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(),
                      [&](const LogRecord& record) { return record.message == message; }));
}

bool LogCapture::mentions(std::string_view needle) const {
    return any(
        [&](const LogRecord& record) { return record.message.find(needle) != std::string::npos; });
}

std::string LogCapture::dump() const {
    std::string all;
    for (const auto& line : lines()) {
        all += line + "\n";
    }
    return all;
}

bool LogCapture::any(const std::function<bool(const LogRecord&)>& match) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_records.begin(), m_records.end(), match);
}

bool LogCapture::wait_for_match(const std::function<bool(const LogRecord&)>& match,
                                std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(
        lock, timeout, [&] { return std::any_of(m_records.begin(), m_records.end(), match); });
}

bool LogCapture::wait_for(std::string_view line, std::chrono::milliseconds timeout) {
    return wait_for_match([&](const LogRecord& record) { return line_of(record) == line; },
                          timeout);
}

void LogCapture::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

} // namespace quorvel::test
