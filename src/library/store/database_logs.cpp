// Change-log access: the change-log job reads the oldest rows and removes the ones it handled.

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace s = schema;
using error::Error;

std::expected<std::vector<models::Log>, Error> Database::get_logs(std::int64_t limit) const {
  // Ordered by the bare id (ascending, with no direction keyword).
  const Statement stmt = select(s::logs.all()).from(s::logs).order_by(s::logs.id).limit(limit);
  return with_conn([&](Connection& c) { return c.query(stmt, models::Log::from_row); });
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
  return deleted;
}

}  // namespace tuvel_library::store
