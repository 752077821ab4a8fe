/*
 * Runs id queries on one connection, keeping a prepared statement for each SQL text. The
 * destructor finalises them, so the connection must still be open then. `run` takes no lock
 * although calls share these statements, so callers must not overlap them.
 */
#include "library/search/id_queries.h"

namespace tuvel_library::search {

namespace {

store::SqlError last_error(sqlite3* db) {
  return store::SqlError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace

IdQueries::~IdQueries() {
  for (auto& [sql, stmt] : prepared_) sqlite3_finalize(stmt);
}

std::expected<void, store::SqlError> IdQueries::run(const std::string& sql,
                                                    const std::vector<store::Value>& binds,
                                                    std::vector<std::int64_t>& out) {
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return std::unexpected(last_error(db_));
    }
    it = prepared_.emplace(sql, stmt).first;
  }
  sqlite3_stmt* stmt = it->second;
  for (std::size_t i = 0; i < binds.size(); ++i) {
    // SQLite numbers its parameters from 1.
    const int at = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<std::int64_t>(&binds[i].data)) {
      sqlite3_bind_int64(stmt, at, *n);
    } else if (const auto* t = std::get_if<std::string>(&binds[i].data)) {
      // SQLITE_STATIC makes no copy: the text stays in `binds`, which outlives the stepping, and
      // the bindings are cleared before returning.
      sqlite3_bind_text(stmt, at, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
    } else {
      sqlite3_bind_null(stmt, at);
    }
  }
  // Rows read before a failure remain in `out`.
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
  const auto result =
      rc == SQLITE_DONE ? std::expected<void, store::SqlError>() : std::unexpected(last_error(db_));
  // Without the reset, binding new values on the next run would fail with SQLITE_MISUSE.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return result;
}

}  // namespace tuvel_library::search
