// The logging facade: a level filter, the line layout, a file sink with the size rule of
// log_file.h and a standard-output sink, all behind one mutex.
//
// Why not spdlog: the line layout, the level words ("WARN", not "warning") and the rotation
// rule (delete and begin anew, never a ".1" file) are all custom, so spdlog would be a
// pattern formatter with a custom flag plus a custom sink — more code than these few lines
// on fmt, for no behaviour we use.
#include "platform/log/log.h"

#include "platform/log/log_file.h"

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace quorvel::log {

namespace {

constexpr Level MIN_LEVEL = Level::Info;

struct Sinks {
    LogFile file;
    bool to_stdout;
};

struct State {
    std::mutex mutex;
    std::optional<Sinks> sinks;                                   // guarded by mutex
    std::function<std::chrono::system_clock::time_point()> clock; // guarded by mutex

    std::mutex observers_mutex;
    std::map<int, ScopedObserver::Fn> observers; // guarded by observers_mutex
    int next_observer_id = 0;                    // guarded by observers_mutex
    std::atomic<bool> have_observers{false};     // seq_cst; mirrors !observers.empty()
};

// Never destroyed: threads may still log while static destructors run at exit.
State& state() {
    static State* s = new State;
    return *s;
}

} // namespace

std::string_view level_word(Level level) {
    switch (level) {
    case Level::Error:
        return "ERROR";
    case Level::Warn:
        return "WARN";
    case Level::Info:
        return "INFO";
    case Level::Debug:
        return "DEBUG";
    case Level::Trace:
        return "TRACE";
    }
    return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    std::string line;
    line.reserve(32 + target.size() + message.size());
    fmt::format_to(std::back_inserter(line), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n",
                   tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   target, level_word(level), message);
    return line;
}

Status init(const Config& config) {
    auto file = LogFile::open(config.folder / (config.file_stem + ".log"));
    if (!file) {
        return std::unexpected(file.error());
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.emplace(Sinks{std::move(*file), config.to_stdout});
    return {};
}

void shutdown() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sinks.reset();
}

void set_clock(std::function<std::chrono::system_clock::time_point()> clock) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
}

bool enabled(Level level) {
    return level <= MIN_LEVEL;
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    State& s = state();
    if (s.have_observers.load()) {
        std::lock_guard lock(s.observers_mutex);
        for (auto& [id, fn] : s.observers) {
            fn(level, target, message);
        }
    }
    std::lock_guard lock(s.mutex);
    if (!s.sinks) {
        return; // before init(): dropped
    }
    const auto now = s.clock ? s.clock() : std::chrono::system_clock::now();
    const std::string line = format_line(now, level, target, message);
    s.sinks->file.write(line);
    if (s.sinks->to_stdout) {
        write_all(STDOUT_FILENO, line);
    }
}

ScopedObserver::ScopedObserver(Fn fn) {
    State& s = state();
    std::lock_guard lock(s.observers_mutex);
    m_id = s.next_observer_id++;
    s.observers.emplace(m_id, std::move(fn));
    s.have_observers.store(true);
}

ScopedObserver::~ScopedObserver() {
    State& s = state();
    std::lock_guard lock(s.observers_mutex);
    s.observers.erase(m_id);
    s.have_observers.store(!s.observers.empty());
}

} // namespace quorvel::log
