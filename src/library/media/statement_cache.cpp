/*
 * Hands out prepared statements by index, preparing each on its first request and reusing it
 * afterwards.
 */
#include "library/media/statement_cache.h"

#include "library/media/sqlite_error.h"

namespace tuvel_library::media {

std::expected<sqlite3_stmt*, error::Error> StatementCache::get(sqlite3* db, std::size_t which) {
  sqlite3_stmt*& s = statements_[which];
  if (!s) {
    const std::string_view sql = sql_[which];
    // A failed prepare leaves the slot null, so the next request tries again.
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      return std::unexpected(error::Error(SqliteError::of(db)));
    }
  }
  // The result is ignored because it only repeats the error of the statement's previous run.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  return s;
}

void StatementCache::finalize() {
  for (sqlite3_stmt*& s : statements_) {
    sqlite3_finalize(s);
    // A null slot makes a second finalize harmless.
    s = nullptr;
  }
}

}  // namespace tuvel_library::media
