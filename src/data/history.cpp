// The history store on SQLite (its schema in history_schema.cpp, the statement layer in
// sqlite_statement.cpp). One connection, opened without SQLite's own mutex and used
// only under m_mutex; every operation prepares its statement anew (no cache, no paging).
// The store logs nothing; its errors carry the failing layer's own message.
#include "src/data/history.h"

#include "src/data/history_schema.h"
#include "src/data/json_text.h"
#include "src/data/sqlite_statement.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

namespace {

constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int BUSY_TIMEOUT_MS = 5000;

constexpr std::string_view SELECT_ALL = "SELECT id, text, model, timestamp, duration_ms, "
                                        "audio_path FROM transcriptions ORDER BY timestamp DESC";
constexpr std::string_view SELECT_ONE = "SELECT id, text, model, timestamp, duration_ms, "
                                        "audio_path FROM transcriptions WHERE id = ?1";
constexpr std::string_view INSERT_ROW = "INSERT INTO transcriptions (text, model, timestamp, "
                                        "duration_ms, audio_path) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view UPDATE_ROW =
    "UPDATE transcriptions SET text = ?1, model = ?2, timestamp = ?3 WHERE id = ?4";
constexpr std::string_view SELECT_AUDIO = "SELECT audio_path FROM transcriptions WHERE id = ?1";
constexpr std::string_view DELETE_ROW = "DELETE FROM transcriptions WHERE id = ?1";
constexpr std::string_view DELETE_ALL = "DELETE FROM transcriptions";

using sqlite::bind_all;
using sqlite::column_int64;
using sqlite::column_optional;
using sqlite::column_text;
using sqlite::exec;
using sqlite::prepare;
using sqlite::run;

// `path` with every symlink resolved, when that names something strictly inside `folder`.
std::optional<fs::path> resolve_inside(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) {
        return std::nullopt;
    }
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (r != root.end() || p == resolved.end() || p->empty()) {
        return std::nullopt;
    }
    return resolved;
}

// Columns 0..5 of the current result row in HistoryEntry order, with strict storage classes.
[[nodiscard]] Result<HistoryEntry> read_history_row(sqlite3_stmt* statement) {
    if (sqlite3_column_count(statement) < 6) {
        return fail(fmt::format("Invalid column index: {}", sqlite3_column_count(statement)));
    }
    HistoryEntry entry;
    auto id = column_int64(statement, 0);
    if (!id) {
        return std::unexpected(id.error());
    }
    auto text = column_text(statement, 1);
    if (!text) {
        return std::unexpected(text.error());
    }
    auto model = column_text(statement, 2);
    if (!model) {
        return std::unexpected(model.error());
    }
    auto timestamp = column_int64(statement, 3);
    if (!timestamp) {
        return std::unexpected(timestamp.error());
    }
    auto duration = column_optional<int64_t>(statement, 4, column_int64);
    if (!duration) {
        return std::unexpected(duration.error());
    }
    auto audio = column_optional<std::string>(statement, 5, column_text);
    if (!audio) {
        return std::unexpected(audio.error());
    }
    entry.id = *id;
    entry.text = std::move(*text);
    entry.model = std::move(*model);
    entry.timestamp = *timestamp;
    entry.duration_ms = *duration;
    entry.audio_path = std::move(*audio);
    return entry;
}

} // namespace

void HistoryManager::DbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

HistoryManager::HistoryManager(fs::path data_dir, DbHandle db, Clock clock)
    : m_data_dir(std::move(data_dir))
    , m_clock(std::move(clock))
    , m_db(std::move(db)) {}

HistoryManager::~HistoryManager() = default;

Result<std::shared_ptr<HistoryManager>> HistoryManager::open(fs::path dir, Clock clock) {
    if (!clock) {
        return fail("The history store needs a clock");
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        return fail(ec.message());
    }
    fs::create_directories(dir / "audio", ec);
    if (ec) {
        return fail(ec.message());
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2((dir / "history.db").c_str(), &raw, OPEN_FLAGS, nullptr);
    DbHandle db(raw);
    if (rc != SQLITE_OK) {
        return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(db.get(), BUSY_TIMEOUT_MS);
    if (auto ok = bring_schema_up_to_date(db.get()); !ok) {
        return std::unexpected(ok.error());
    }
    return std::shared_ptr<HistoryManager>(
        new HistoryManager(std::move(dir), std::move(db), std::move(clock)));
}

Result<std::vector<HistoryEntry>> HistoryManager::list() {
    std::lock_guard lock(m_mutex);
    auto statement = prepare(m_db.get(), SELECT_ALL);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    std::vector<HistoryEntry> entries;
    // Sized like the last answer: regrowing a vector of 10,000 entries step by step costs
    // more than reading them.
    entries.reserve(m_list_size_hint + 16);
    for (;;) {
        const int rc = sqlite3_step(statement->get());
        if (rc == SQLITE_DONE) {
            m_list_size_hint = entries.size();
            return entries;
        }
        if (rc != SQLITE_ROW) {
            return sqlite::error_of(m_db.get());
        }
        auto entry = read_history_row(statement->get());
        if (!entry) {
            return std::unexpected(entry.error());
        }
        entries.push_back(std::move(*entry));
    }
}

Result<std::optional<HistoryEntry>> HistoryManager::get(int64_t id) {
    std::lock_guard lock(m_mutex);
    auto statement = prepare(m_db.get(), SELECT_ONE);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (!bind_all(statement->get(), id) || sqlite3_step(statement->get()) != SQLITE_ROW) {
        return std::optional<HistoryEntry>();
    }
    auto entry = read_history_row(statement->get());
    return entry ? std::optional<HistoryEntry>(std::move(*entry)) : std::nullopt;
}

Result<HistoryEntry> HistoryManager::add(const std::string& text, const std::string& model,
                                         std::optional<int64_t> duration_ms,
                                         std::optional<std::string> audio_path) {
    std::lock_guard lock(m_mutex);
    const int64_t timestamp = m_clock();
    auto statement = prepare(m_db.get(), INSERT_ROW);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto ok = bind_all(statement->get(), text, model, timestamp, duration_ms, audio_path);
        !ok) {
        return std::unexpected(ok.error());
    }
    if (auto ok = run(statement->get()); !ok) {
        return std::unexpected(ok.error());
    }
    return HistoryEntry{
        .id = sqlite3_last_insert_rowid(m_db.get()),
        .text = text,
        .model = model,
        .timestamp = timestamp,
        .duration_ms = duration_ms,
        .audio_path = std::move(audio_path),
    };
}

Status HistoryManager::update(int64_t id, const std::string& text, const std::string& model) {
    std::lock_guard lock(m_mutex);
    const int64_t timestamp = m_clock();
    auto statement = prepare(m_db.get(), UPDATE_ROW);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto ok = bind_all(statement->get(), text, model, timestamp, id); !ok) {
        return ok;
    }
    return run(statement->get());
}

Status HistoryManager::remove(int64_t id) {
    std::lock_guard lock(m_mutex);
    // The recording first, under the same lock as the row. A stored path is outside input
    // (rows may come from an older product's file), so only a file that resolves inside our
    // own audio folder is removed; any other path is left alone.
    if (auto select = prepare(m_db.get(), SELECT_AUDIO); select) {
        sqlite3_stmt* s = select->get();
        if (bind_all(s, id) && sqlite3_step(s) == SQLITE_ROW &&
            sqlite3_column_type(s, 0) == SQLITE_TEXT) {
            const fs::path stored(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
            if (auto file = resolve_inside(stored, m_data_dir / "audio")) {
                ::unlink(file->c_str()); // a missing file or no access is ignored
            }
        }
    }
    auto statement = prepare(m_db.get(), DELETE_ROW);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (auto ok = bind_all(statement->get(), id); !ok) {
        return ok;
    }
    return run(statement->get());
}

Status HistoryManager::clear() {
    // Outside the lock, as a concurrent remove() tolerates a file that is already gone.
    // remove_all does not follow symlinks: a link in audio/ (or audio/ itself being a link)
    // is removed as a link, and what it points to stays.
    const fs::path audio = m_data_dir / "audio";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(audio, ec))) {
        fs::remove_all(audio, ec);
        fs::create_directories(audio, ec);
    }
    std::lock_guard lock(m_mutex);
    return exec(m_db.get(), DELETE_ALL);
}

std::string serialize_history_entries(const std::vector<HistoryEntry>& entries) {
    size_t size = 2;
    for (const HistoryEntry& e : entries) {
        size += 112 + e.text.size() + e.model.size() + (e.audio_path ? e.audio_path->size() : 0);
    }
    std::string out;
    out.reserve(size);
    out.push_back('[');
    for (const HistoryEntry& e : entries) {
        if (out.size() > 1) {
            out.push_back(',');
        }
        out.append("{\"id\":");
        json_text::append_int(out, e.id);
        out.append(",\"text\":");
        json_text::append_string(out, e.text);
        out.append(",\"model\":");
        json_text::append_string(out, e.model);
        out.append(",\"timestamp\":");
        json_text::append_int(out, e.timestamp);
        out.append(",\"duration_ms\":");
        if (e.duration_ms) {
            json_text::append_int(out, *e.duration_ms);
        } else {
            out.append("null");
        }
        out.append(",\"audio_path\":");
        if (e.audio_path) {
            json_text::append_string(out, *e.audio_path);
        } else {
            out.append("null");
        }
        out.push_back('}');
    }
    out.push_back(']');
    return out;
}

} // namespace quorvel
