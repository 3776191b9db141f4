// A small layer over SQLite's C statements: prepare, bind in order, step, and read columns
// with strict storage classes, every failure as a value carrying SQLite's own message.
// Written by hand: Debian ships no C++ wrapper for SQLite that the store could use as is.
//
// Threads: no state of its own. A connection and its statements are used by one thread at
// a time: the history store calls all of this under its own lock (history.h).
#pragma once

#include "platform/common/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel::sqlite {

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const;
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The connection's last error message as a failure.
[[nodiscard]] std::unexpected<Error> error_of(sqlite3* db);

[[nodiscard]] Result<Statement> prepare(sqlite3* db, std::string_view sql);

[[nodiscard]] Status bind_value(sqlite3_stmt* statement, int index, int64_t value);
// The text must outlive the statement's steps (it is not copied).
[[nodiscard]] Status bind_value(sqlite3_stmt* statement, int index, const std::string& value);
[[nodiscard]] Status bind_null(sqlite3_stmt* statement, int index);
template <typename T>
[[nodiscard]] Status bind_value(sqlite3_stmt* statement, int index, const std::optional<T>& value) {
    if (value) {
        return bind_value(statement, index, *value);
    }
    return bind_null(statement, index);
}

// Binds the values to ?1, ?2, ... in order; stops at the first failure.
template <typename... Values>
[[nodiscard]] Status bind_all(sqlite3_stmt* statement, const Values&... values) {
    Status result;
    int index = 0;
    ((result = result ? bind_value(statement, ++index, values) : result), ...);
    return result;
}

// Steps a statement that returns no rows to its end.
[[nodiscard]] Status run(sqlite3_stmt* statement);
// Prepares and runs one statement.
[[nodiscard]] Status exec(sqlite3* db, std::string_view sql);
// Runs a batch of statements.
[[nodiscard]] Status exec_batch(sqlite3* db, const std::string& sql);

// Columns of the current result row; a value of another storage class is a failure that
// names the class, the index and the column.
[[nodiscard]] Result<int64_t> column_int64(sqlite3_stmt* statement, int index);
// Text that is not valid UTF-8 is a failure too.
[[nodiscard]] Result<std::string> column_text(sqlite3_stmt* statement, int index);
bool is_null(sqlite3_stmt* statement, int index);
// NULL as no value, anything else read by `read`.
template <typename T, typename Read>
[[nodiscard]] Result<std::optional<T>> column_optional(sqlite3_stmt* statement, int index,
                                                       Read read) {
    if (is_null(statement, index)) {
        return std::optional<T>();
    }
    auto value = read(statement, index);
    if (!value) {
        return std::unexpected(value.error());
    }
    return std::optional<T>(std::move(*value));
}

} // namespace quorvel::sqlite
