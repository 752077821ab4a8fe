#pragma once

// A change-log entry: one row of logs, written by the change-log triggers alone for every row
// change of the library tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "library/sql/value.h"
#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

enum class LogAction : std::int16_t {
  Delete = 0,
  Insert = 1,
  Update = 2,
};

// "Delete", "Insert" or "Update".
std::string_view to_string(LogAction action);

struct Log {
  std::int64_t id = 0;  // assigned by SQLite, rising
  std::string table_name;
  std::int64_t row_key = 0;  // the changed row's key column as the trigger wrote it
  LogAction action = LogAction::Insert;
  std::optional<std::string> old_value;  // the row before, as JSON text; none for an insert
  std::optional<std::string> new_value;  // the row after, as JSON text; none for a delete
  Timestamp created_at;
  // A change brought from the service (store/from_service.h): not read by `from_row`.
  bool from_service = false;

  // The 7 columns in select order (`action` before the values).
  static Log from_row(store::Row& row);

  std::string debug() const;

  bool operator==(const Log&) const = default;
};

}  // namespace tuvel_library::models

template <>
struct tuvel_library::store::SqlValue<tuvel_library::models::LogAction>
    : tuvel_library::store::StatusValue<tuvel_library::models::LogAction, 2> {};
