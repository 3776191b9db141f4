// The history store: history.db (table transcriptions) and the audio folder.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

struct HistoryEntry {
    int64_t id = 0;
    std::string text;
    std::string model;
    int64_t timestamp = 0;
    std::optional<int64_t> duration_ms;
    std::optional<std::string> audio_path;
    bool operator==(const HistoryEntry&) const = default;
};

// Seconds since 1970 UTC; injected so tests control time stamps.
using Clock = std::function<int64_t()>;
int64_t system_clock_seconds();

class HistoryManager {
public:
    // Opens <data dir>/history.db (creating the folder, audio/ and the file) and migrates
    // the schema to user_version 2. `data_dir` defaults to resolve_data_dir().
    static Result<std::shared_ptr<HistoryManager>>
    open(std::optional<std::filesystem::path> data_dir = std::nullopt,
         Clock clock = system_clock_seconds);
    ~HistoryManager();

    Result<std::vector<HistoryEntry>> list();
    Result<std::optional<HistoryEntry>> get(int64_t id);
    Result<HistoryEntry> add(const std::string& text, const std::string& model,
                             std::optional<int64_t> duration_ms,
                             std::optional<std::string> audio_path);
    Status update(int64_t id, const std::string& text, const std::string& model);
    Status remove(int64_t id);
    Status clear();

    const std::filesystem::path& data_dir() const { return m_data_dir; }

private:
    HistoryManager(std::filesystem::path data_dir, sqlite3* db, Clock clock);

    std::filesystem::path m_data_dir;
    Clock m_clock;
    std::mutex m_mutex;
    sqlite3* m_db;  // guarded by m_mutex
};

Result<HistoryEntry> read_history_row(sqlite3_stmt* statement);
std::string serialize_history_entries(const std::vector<HistoryEntry>& entries);

} // namespace quorvel
