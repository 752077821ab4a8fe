/*
 * Counts the live FromService objects of each thread and shows SQL whether there are any. A
 * temporary trigger on logs asks for each inserted row and, when the answer is yes, notes the
 * row's id in id_cache.
 */
#include "library/store/from_service.h"

#include <sqlite3.h>

#include <string>

namespace tuvel_library::store {
namespace {

// A count and not a flag, so that scopes nest: when an inner one ends, 2 drops to 1 and the thread
// stays active.
thread_local int depth = 0;

void from_service_function(sqlite3_context* context, int, sqlite3_value**) {
  sqlite3_result_int(context, FromService::active() ? 1 : 0);
}

}  // namespace

FromService::FromService() { ++depth; }
FromService::~FromService() { --depth; }
bool FromService::active() { return depth > 0; }

std::expected<void, SqlError> note_changes_from_service(Connection& conn) {
  // Read on the thread that runs the statement: the one holding the connection.
  const int rc =
      sqlite3_create_function_v2(conn.handle(), "tuvel_from_service", 0, SQLITE_UTF8, nullptr,
                                 &from_service_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return std::unexpected(SqlError::sqlite(rc, sqlite3_errmsg(conn.handle())));
  }
  // The trigger calls the function by name, so the function is registered first. IF NOT EXISTS
  // lets the setup run again on the same connection.
  return conn.batch(
      "CREATE TEMP TRIGGER IF NOT EXISTS note_change_from_service AFTER INSERT ON logs"
      " WHEN tuvel_from_service()"
      " BEGIN INSERT OR REPLACE INTO id_cache (cache_key, obj_id, obj_type) VALUES (" +
      std::to_string(kFromServiceKey) + ", new.id, 0); END;");
}

}  // namespace tuvel_library::store
