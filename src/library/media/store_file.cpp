/*
 * Opens or creates an SQLite file and tells the caller whether it has to set up the schema.
 */
#include "library/media/store_file.h"

#include <filesystem>
#include <system_error>

#include "library/media/sqlite_error.h"
#include "library/util/sqlite_settings.h"

namespace tuvel_library::media {

std::expected<bool, error::Error> open_store_file(const std::string& path, sqlite3*& db) {
  std::error_code ec;
  // Asked before opening, because SQLITE_OPEN_CREATE may make the file. With SQLITE_OPEN_NOMUTEX,
  // callers must serialize their use of the connection.
  const bool is_new = path == ":memory:" || !std::filesystem::exists(path, ec);
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite gives no handle when it cannot allocate one; the bare code is then all there is to
    // report.
    return std::unexpected(db ? error::Error(SqliteError::of(db))
                              : error::Error(SqliteError::of_code(rc)));
  }
  sqlite3_extended_result_codes(db, 1);
  util::keep_wal_files(db);
  return is_new;
}

}  // namespace tuvel_library::media
