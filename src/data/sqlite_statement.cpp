#include "src/data/sqlite_statement.h"

#include "platform/common/utf8.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace quorvel::sqlite {

namespace {

[[nodiscard]] Status check_bind(sqlite3_stmt* statement, int rc) {
    if (rc != SQLITE_OK) {
        return error_of(sqlite3_db_handle(statement));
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

} // namespace

void StatementFinalizer::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

std::unexpected<Error> error_of(sqlite3* db) {
    return fail(sqlite3_errmsg(db));
}

Result<Statement> prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(raw);
        return error_of(db);
    }
    return Statement(raw);
}

Status bind_value(sqlite3_stmt* statement, int index, int64_t value) {
    return check_bind(statement, sqlite3_bind_int64(statement, index, value));
}

Status bind_value(sqlite3_stmt* statement, int index, const std::string& value) {
    return check_bind(statement, sqlite3_bind_text(statement, index, value.data(),
                                                   static_cast<int>(value.size()), SQLITE_STATIC));
}

Status bind_null(sqlite3_stmt* statement, int index) {
    return check_bind(statement, sqlite3_bind_null(statement, index));
}

Status run(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        return error_of(sqlite3_db_handle(statement));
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

Status exec_batch(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error_of(db);
    }
    return {};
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
    if (!is_valid_utf8(text)) {
        return fail(fmt::format("Invalid UTF-8 text at index: {}", index));
    }
    return text;
}

bool is_null(sqlite3_stmt* statement, int index) {
    return sqlite3_column_type(statement, index) == SQLITE_NULL;
}

} // namespace quorvel::sqlite
