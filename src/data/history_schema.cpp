#include "src/data/history_schema.h"

#include "src/data/sqlite_statement.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quorvel {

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

// Begins a deferred transaction, runs the steps after `version`, sets user_version, commits.
// Any failure rolls everything back.
[[nodiscard]] Status migrate(sqlite3* db, int version) {
    if (auto ok = sqlite::exec(db, "BEGIN DEFERRED"); !ok) {
        return ok;
    }
    Status result;
    for (int step = version; step < SCHEMA_VERSION && result; ++step) {
        result = sqlite::exec_batch(db, std::string(HISTORY_MIGRATIONS[step]));
    }
    if (result) {
        result = sqlite::exec_batch(db, fmt::format("PRAGMA user_version = {};", SCHEMA_VERSION));
    }
    if (result) {
        result = sqlite::exec(db, "COMMIT");
    }
    if (!result) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

[[nodiscard]] Result<int64_t> user_version(sqlite3* db) {
    auto statement = sqlite::prepare(db, "PRAGMA user_version");
    if (!statement) {
        return std::unexpected(statement.error());
    }
    if (sqlite3_step(statement->get()) != SQLITE_ROW) {
        return sqlite::error_of(db);
    }
    return sqlite::column_int64(statement->get(), 0);
}

} // namespace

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

} // namespace quorvel
