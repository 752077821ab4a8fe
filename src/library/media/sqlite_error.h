#pragma once

// A failure of one of the media stores' own SQLite files ("thumbs.db"), carried by the library
// error's `Sqlite` kind with SQLite's code and message inside.

#include <sqlite3.h>

#include <string>
#include <type_traits>

#include "library/error/error.h"
#include "library/error/sql_error.h"

namespace tuvel_library::media {

struct SqliteError {
  store::SqlError cause;

  // The connection's last error.
  static SqliteError of(sqlite3* db) {
    return {store::SqlError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db))};
  }
  static SqliteError of_code(int code) {
    return {store::SqlError::sqlite(code, sqlite3_errstr(code))};
  }

  const std::string& text() const { return cause.text(); }
  std::string debug() const { return cause.debug(); }
};

}  // namespace tuvel_library::media

template <>
struct tuvel_library::error::KindOf<tuvel_library::media::SqliteError>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Sqlite> {};
