// The history store on SQLite. One connection, opened without SQLite's own mutex and used
// only under m_mutex; every operation prepares its statement anew (no cache, no paging).
// The store logs nothing; its errors carry the failing layer's own message.
#include "src/data/history.h"

#include "src/data/data_dir.h"
#include "src/data/json_text.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

namespace quorvel {

namespace fs = std::filesystem;

const std::array<std::string_view, 2> HISTORY_MIGRATIONS = {
    "CREATE TABLE IF NOT EXISTS transcriptions (\n"
    "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "            text TEXT NOT NULL,\n"
    "            model TEXT NOT NULL,\n"
    "            timestamp INTEGER NOT NULL,\n"
    "            duration_ms INTEGER\n"
    "        );",
    "ALTER TABLE transcriptions ADD COLUMN audio_path TEXT;",
};

namespace {

constexpr int SCHEMA_VERSION = static_cast<int>(HISTORY_MIGRATIONS.size());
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

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::unexpected<Error> sqlite_error(sqlite3* db) {
    return fail(sqlite3_errmsg(db));
}

Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return sqlite_error(db);
    }
    return Statement(raw);
}

// Binding values, all through one checked call so a failure carries SQLite's message.
Status check_bind(sqlite3_stmt* statement, int rc) {
    if (rc != SQLITE_OK) {
        return sqlite_error(sqlite3_db_handle(statement));
    }
    return {};
}
Status bind_value(sqlite3_stmt* statement, int index, int64_t value) {
    return check_bind(statement, sqlite3_bind_int64(statement, index, value));
}
// The text must outlive the statement's steps (SQLITE_STATIC: no copy).
Status bind_value(sqlite3_stmt* statement, int index, const std::string& value) {
    return check_bind(statement, sqlite3_bind_text(statement, index, value.data(),
                                                   static_cast<int>(value.size()), SQLITE_STATIC));
}
template <typename T>
Status bind_value(sqlite3_stmt* statement, int index, const std::optional<T>& value) {
    if (value) {
        return bind_value(statement, index, *value);
    }
    return check_bind(statement, sqlite3_bind_null(statement, index));
}

// Binds the values to ?1, ?2, ... in order; stops at the first failure.
template <typename... Values> Status bind_all(sqlite3_stmt* statement, const Values&... values) {
    Status result;
    int index = 0;
    ((result = result ? bind_value(statement, ++index, values) : result), ...);
    return result;
}

// Steps a statement that returns no rows to its end.
Status run(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        return sqlite_error(sqlite3_db_handle(statement));
    }
    return {};
}

Status exec(sqlite3* db, std::string_view sql) {
    auto statement = prepare(db, sql);
    if (!statement) {
        return std::unexpected(statement.error());
    }
    return run(statement->get());
}

// A batch of statements (one migration step).
Status exec_batch(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return sqlite_error(db);
    }
    return {};
}

std::string_view storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

Error column_type_error(sqlite3_stmt* statement, int index, int type) {
    const char* name = sqlite3_column_name(statement, index);
    return Error(fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(type), index, name ? name : ""));
}

Result<int64_t> column_int64(sqlite3_stmt* statement, int index) {
    const int type = sqlite3_column_type(statement, index);
    if (type != SQLITE_INTEGER) {
        return std::unexpected(column_type_error(statement, index, type));
    }
    return static_cast<int64_t>(sqlite3_column_int64(statement, index));
}

Result<std::string> column_text(sqlite3_stmt* statement, int index) {
    const int type = sqlite3_column_type(statement, index);
    if (type != SQLITE_TEXT) {
        return std::unexpected(column_type_error(statement, index, type));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    std::string text(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(statement, index)));
    if (!json_text::is_valid_utf8(text)) {
        return fail(fmt::format("Invalid UTF-8 text at index: {}", index));
    }
    return text;
}

template <typename T, typename Read>
Result<std::optional<T>> column_optional(sqlite3_stmt* statement, int index, Read read) {
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
        return std::optional<T>();
    }
    auto value = read(statement, index);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<T>(std::move(*value));
}

// Begins a deferred transaction, runs the steps after `version`, sets user_version, commits.
// Any failure rolls everything back.
Status migrate(sqlite3* db, int version) {
    if (auto ok = exec(db, "BEGIN DEFERRED"); !ok) {
        return ok;
    }
    Status result;
    for (int step = version; step < SCHEMA_VERSION && result; ++step) {
        result = exec_batch(db, std::string(HISTORY_MIGRATIONS[step]));
    }
    if (result) {
        result = exec_batch(db, fmt::format("PRAGMA user_version = {};", SCHEMA_VERSION));
    }
    if (result) {
        result = exec(db, "COMMIT");
    }
    if (!result) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

Result<int64_t> user_version(sqlite3* db) {
    auto statement = prepare(db, "PRAGMA user_version");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (sqlite3_step(statement->get()) != SQLITE_ROW) {
        return sqlite_error(db);
    }
    return column_int64(statement->get(), 0);
}

Status bring_schema_up_to_date(sqlite3* db) {
    auto version = user_version(db);
    if (!version) {
        return std::unexpected(version.error());
    }
    if (*version == SCHEMA_VERSION) {
        return {};
    }
    if (*version < 0 || *version > SCHEMA_VERSION) {
        return fail(fmt::format("Database schema version {} is not supported (this program "
                                "knows versions 0 to {})",
                                *version, SCHEMA_VERSION));
    }
    return migrate(db, static_cast<int>(*version));
}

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

} // namespace

int64_t system_clock_seconds() {
    // Whole seconds, fraction dropped; a clock set before 1970 gives negative seconds.
    return std::chrono::floor<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void HistoryManager::DbCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

HistoryManager::HistoryManager(fs::path data_dir, DbHandle db, Clock clock)
    : m_data_dir(std::move(data_dir))
    , m_clock(std::move(clock))
    , m_db(std::move(db)) {}

HistoryManager::~HistoryManager() = default;

Result<std::shared_ptr<HistoryManager>> HistoryManager::open(std::optional<fs::path> data_dir,
                                                             Clock clock) {
    fs::path dir = data_dir ? std::move(*data_dir) : resolve_data_dir();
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
    if (!clock) {
        clock = system_clock_seconds;
    }
    return std::shared_ptr<HistoryManager>(
        new HistoryManager(std::move(dir), std::move(db), std::move(clock)));
}

Result<HistoryEntry> read_history_row(sqlite3_stmt* statement) {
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
            return sqlite_error(m_db.get());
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
