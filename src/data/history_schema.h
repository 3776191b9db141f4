// The history database's schema: its steps in order, and bringing a database up to date.
// Threads: called once per connection while the store opens it, before it is shared.
#pragma once

#include "platform/common/error.h"

#include <array>
#include <string_view>

struct sqlite3;

namespace quorvel {

// The schema steps in order; PRAGMA user_version counts how many have run.
extern const std::array<std::string_view, 2> HISTORY_MIGRATIONS;

// Runs, in one transaction, the steps the database has not run yet and records their count;
// a database newer than this program, or a failing step, changes nothing.
[[nodiscard]] Status bring_schema_up_to_date(sqlite3* db);

} // namespace quorvel
