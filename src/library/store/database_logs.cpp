// Change-log access: the change-log job reads the oldest rows and removes the ones it handled.

#include <fmt/format.h>

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/from_service.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace s = schema;
using error::Error;

std::expected<std::vector<models::Log>, Error> Database::get_logs(std::int64_t limit) const {
  // Ordered by the bare id (ascending, with no direction keyword).
  const Statement stmt = select(s::logs.all()).from(s::logs).order_by(s::logs.id).limit(limit);
  return with_conn([&](Connection& c) -> std::expected<std::vector<models::Log>, Error> {
    auto logs = c.query(stmt, models::Log::from_row);
    if (!logs) return std::unexpected(Error(std::move(logs.error())));
    if (logs->empty()) return std::move(*logs);
    // A row's note is written by the statement that writes the row: a row read has its note.
    auto noted =
        c.query(raw_sql(fmt::format("SELECT obj_id FROM id_cache WHERE cache_key = {} AND obj_id "
                                    "BETWEEN {} AND {} ORDER BY obj_id",
                                    kFromServiceKey, logs->front().id, logs->back().id)),
                [](Row& r) { return r.next<std::int64_t>(); });
    if (!noted) return std::unexpected(Error(std::move(noted.error())));
    auto next = noted->begin();
    for (models::Log& log : *logs) {
      while (next != noted->end() && *next < log.id) ++next;
      log.from_service = next != noted->end() && *next == log.id;
    }
    return std::move(*logs);
  });
}

std::expected<std::vector<Database::UnhandledChange>, Error> Database::get_unhandled_local_changes()
    const {
  const Statement stmt = raw_sql(
      fmt::format("SELECT table_name, row_key, CASE WHEN action = 0 THEN json_extract(old_value, "
                  "'$.remote_id') END, created_at FROM logs WHERE table_name IN ('boards', 'pins', "
                  "'collections') AND id NOT IN (SELECT obj_id FROM id_cache WHERE cache_key = {}) "
                  "ORDER BY id",
                  kFromServiceKey));
  return with_conn([&](Connection& c) -> std::expected<std::vector<UnhandledChange>, Error> {
    auto rows = c.query(stmt, [](Row& r) {
      UnhandledChange change;
      change.table_name = r.next<std::string>();
      change.row_key = r.next<std::int64_t>();
      change.deleted_remote_id = r.next<std::optional<std::int64_t>>();
      change.created_at = r.next<models::Timestamp>();
      return change;
    });
    if (!rows) return std::unexpected(Error(std::move(rows.error())));
    return std::move(*rows);
  });
}

std::expected<std::uint64_t, Error> Database::delete_logs(std::span<const std::int64_t> ids) const {
  return with_conn([&](Connection& c) { return delete_logs_with_conn(c, ids); });
}

std::expected<std::uint64_t, Error> Database::delete_logs_with_conn(
    Connection& conn, std::span<const std::int64_t> ids) {
  std::uint64_t deleted = 0;
  auto r = conn.for_each_chunk(
      ids, 0, [&](std::span<const std::int64_t> part) -> std::expected<void, Error> {
        // An empty list prints the always-false condition: nothing goes.
        auto n = conn.execute(delete_from(s::logs).where(in_list(s::logs.id, part)));
        if (!n) return std::unexpected(Error(std::move(n.error())));
        deleted += static_cast<std::uint64_t>(*n);
        return {};
      });
  if (!r) return std::unexpected(std::move(r.error()));
  // The notes of rows no longer there go with them (a row's id may be given again later).
  auto notes = conn.execute(raw_sql(fmt::format(
      "DELETE FROM id_cache WHERE cache_key = {} AND obj_id NOT IN (SELECT id FROM logs)",
      kFromServiceKey)));
  if (!notes) return std::unexpected(Error(std::move(notes.error())));
  return deleted;
}

}  // namespace tuvel_library::store
