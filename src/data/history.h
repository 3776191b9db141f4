// The history store: history.db (table transcriptions) and the audio folder.
//
// Threads: one HistoryManager is shared by three kinds of thread, which may call it at
// once: the GTK main thread (the history commands that run there: list, remove, clear),
// the command pool's threads (a retry reads and updates its row; clearing all data) and
// the dictation flow's own threads (add, once a dictation has its text). Every operation
// holds m_mutex across its whole SQL work, clock call included, so they run one at a time
// and a caller blocks while another one runs; SQLite itself may wait up to 5 s for a lock
// another process holds on the file. clear() empties the audio folder before it takes the
// lock. Nothing here posts to or waits for another thread.
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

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

// Seconds since 1970 UTC: the time stamps of new rows.
using Clock = std::function<int64_t()>;

class HistoryManager {
public:
    // Opens <data dir>/history.db (creating the folder, audio/ and the file) and migrates
    // the schema to user_version 2; `clock` stamps the rows it adds.
    [[nodiscard]] static Result<std::shared_ptr<HistoryManager>>
    open(std::filesystem::path data_dir, Clock clock);
    ~HistoryManager();
    HistoryManager(const HistoryManager&) = delete;
    HistoryManager& operator=(const HistoryManager&) = delete;

    [[nodiscard]] Result<std::vector<HistoryEntry>> list();
    [[nodiscard]] Result<std::optional<HistoryEntry>> get(int64_t id);
    [[nodiscard]] Result<HistoryEntry> add(const std::string& text, const std::string& model,
                                           std::optional<int64_t> duration_ms,
                                           std::optional<std::string> audio_path);
    [[nodiscard]] Status update(int64_t id, const std::string& text, const std::string& model);
    // Deletes the row; its recording file goes too, but only when the stored path resolves
    // to a file inside <data dir>/audio (any other path is left alone).
    [[nodiscard]] Status remove(int64_t id);
    // Empties <data dir>/audio (when it exists; symlinks in it are removed, not followed),
    // then deletes every row.
    [[nodiscard]] Status clear();

    const std::filesystem::path& data_dir() const { return m_data_dir; }

    struct DbCloser {
        void operator()(sqlite3* db) const;
    };
    using DbHandle = std::unique_ptr<sqlite3, DbCloser>;

private:
    HistoryManager(std::filesystem::path data_dir, DbHandle db, Clock clock);

    std::filesystem::path m_data_dir;
    Clock m_clock;
    std::mutex m_mutex;
    DbHandle m_db;               // guarded by m_mutex; opened without SQLite's own mutex
    size_t m_list_size_hint = 0; // guarded by m_mutex; rows of the last list()
};

// Compact JSON array of the entries: keys id, text, model, timestamp, duration_ms, audio_path.
std::string serialize_history_entries(const std::vector<HistoryEntry>& entries);

} // namespace quorvel
