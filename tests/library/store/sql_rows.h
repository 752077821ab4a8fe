#pragma once

// Reads every row of a plain SQL text as texts ("NULL" for NULL), for checks on what a database
// holds.

#include <string>
#include <vector>

#include "library/store/connection.h"

namespace tuvel_library::testing {

using Rows = std::vector<std::vector<std::string>>;

inline Rows sql_rows(store::Connection& c, const std::string& sql) {
  auto rows = c.query(store::raw_sql(sql), [](store::Row& r) {
    std::vector<std::string> out;
    for (int i = 0; i < r.column_count(); ++i) {
      const store::Cell cell = r.cell(i);
      out.push_back(cell.is_null() ? "NULL" : std::string(cell.text()));
    }
    return out;
  });
  if (!rows) return {{"error: " + rows.error().text()}};
  return *rows;
}

}  // namespace tuvel_library::testing
