#pragma once

// The searches' reads of pin ids: statements prepared once per text on one connection and stepped
// straight, one integer column per row, so that reading 10,000 hits costs little beyond SQLite's
// own work.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/error/sql_error.h"
#include "library/sql/value.h"

namespace tuvel_library::search {

class IdQueries {
 public:
  explicit IdQueries(sqlite3* db) : db_(db) {}
  IdQueries(const IdQueries&) = delete;
  IdQueries& operator=(const IdQueries&) = delete;
  ~IdQueries();

  // Appends the first column of every row to `out`.
  std::expected<void, store::SqlError> run(const std::string& sql,
                                           const std::vector<store::Value>& binds,
                                           std::vector<std::int64_t>& out);

 private:
  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> prepared_;
};

}  // namespace tuvel_library::search
