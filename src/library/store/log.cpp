/*
 * Reads change-log rows and prints them for debugging. The printed form leaves out the
 * `from_service` mark, which is not a column of the row either.
 */
#include "library/store/log.h"

#include "library/store/debug_form.h"
#include "library/store/record_values.h"

namespace tuvel_library::models {

std::string_view to_string(LogAction action) {
  switch (action) {
    case LogAction::Delete:
      return "Delete";
    case LogAction::Insert:
      return "Insert";
    case LogAction::Update:
      return "Update";
  }
  // Only a value outside the enum gets here.
  return "Insert";
}

Log Log::from_row(store::Row& r) {
  // Braced initialisers run left to right, so each `next` takes the following column; the calls
  // must match both the select order and the member order. `from_service` keeps its default,
  // false.
  return Log{r.next<std::int64_t>(),
             r.next<std::string>(),
             r.next<std::int64_t>(),
             r.next<LogAction>(),
             r.next<std::optional<std::string>>(),
             r.next<std::optional<std::string>>(),
             r.next<Timestamp>()};
}

std::string Log::debug() const {
  return DebugForm("Log")
      .field("id", id)
      .field("table_name", table_name)
      .field("row_key", row_key)
      .raw("action", models::to_string(action))
      .field("old_value", old_value)
      .field("new_value", new_value)
      .field("created_at", created_at)
      .finish();
}

}  // namespace tuvel_library::models
