#include "library/util/sqlite_settings.h"

#include <sqlite3.h>

namespace tuvel_library::util {

void keep_wal_files(sqlite3* db) {
  int keep = 1;
  // Neither can fail on an open connection (an in-memory one has no files: nothing to keep).
  (void)sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  // A limit also makes the last close empty the log it keeps.
  (void)sqlite3_exec(db, "PRAGMA journal_size_limit = 67108864;", nullptr, nullptr, nullptr);
}

std::string sqlite_settings(bool imported) {
  if (imported) {
    return "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = WAL;\n        ";
  }
  return "\n        PRAGMA busy_timeout = 60000;\n        PRAGMA journal_mode = DELETE;\n"
         "        PRAGMA synchronous = 0;\n        ";
}

}  // namespace tuvel_library::util
