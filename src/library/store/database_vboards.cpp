// Virtual board access: reads, memberships, emptying and deletion. The membership triggers keep
// each virtual board's pin_count and used_at; the foreign keys check that a membership names a
// stored pin and a stored virtual board.

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace {

namespace s = schema;
using error::Error;
using models::VBoard;

Select select_vboards() { return select(s::vboards.all()).from(s::vboards); }

Statement delete_memberships(std::int64_t vboard_id) {
  return delete_from(s::vboard_pins).where(s::vboard_pins.board_id == vboard_id);
}

}  // namespace

std::expected<std::optional<VBoard>, Error> Database::get_vboard_with_conn(Connection& conn,
                                                                           std::int64_t id) {
  return conn.query_first(select_vboards().where(s::vboards.id == id).limit(1), VBoard::from_row);
}

std::expected<std::optional<VBoard>, Error> Database::get_vboard(std::int64_t id) const {
  return with_reader([&](Connection& c) { return get_vboard_with_conn(c, id); });
}

std::expected<std::vector<VBoard>, Error> Database::get_vboards() const {
  const Statement stmt = select_vboards();
  return with_conn([&](Connection& c) { return c.query(stmt, VBoard::from_row); });
}

std::expected<std::uint64_t, Error> Database::insert_vboard_pin(std::int64_t pin_id,
                                                                std::int64_t vboard_id) const {
  const Statement insert =
      insert_into(s::vboard_pins)
          .values({s::vboard_pins.id.set(pin_id), s::vboard_pins.board_id.set(vboard_id)});
  return immediate_transaction([&](Connection& c) -> std::expected<std::uint64_t, Error> {
    auto r = c.execute(insert);
    if (r) return *r;
    // A membership that exists already is no error; only the statement was undone.
    if (r.error().extended_code() == SQLITE_CONSTRAINT_PRIMARYKEY) return 0;
    return std::unexpected(Error(std::move(r.error())));
  });
}

std::expected<std::uint64_t, Error> Database::delete_vboard_pin(std::int64_t pin_id,
                                                                std::int64_t vboard_id) const {
  const Statement stmt =
      delete_from(s::vboard_pins)
          .where(s::vboard_pins.id == pin_id && s::vboard_pins.board_id == vboard_id);
  return immediate_transaction(
      [&](Connection& c) -> std::expected<std::uint64_t, Error> { return c.execute(stmt); });
}

std::expected<std::optional<VBoard>, Error> Database::empty_vboard(std::int64_t id) const {
  return immediate_transaction([&](Connection& c) -> std::expected<std::optional<VBoard>, Error> {
    auto vboard = get_vboard_with_conn(c, id);
    if (!vboard || !*vboard) return vboard;
    if (auto r = c.execute(delete_memberships(id)); !r) {
      return std::unexpected(Error(std::move(r.error())));
    }
    // Whatever the count had drifted to, an empty board counts 0.
    const Statement reset = update(s::vboards)
                                .set(s::vboards.pin_count.set(std::int32_t{0}))
                                .where(s::vboards.id == id);
    if (auto r = c.execute(reset); !r) return std::unexpected(Error(std::move(r.error())));
    return vboard;
  });
}

std::expected<std::optional<VBoard>, Error> Database::delete_vboard(std::int64_t id) const {
  return immediate_transaction([&](Connection& c) -> std::expected<std::optional<VBoard>, Error> {
    auto vboard = get_vboard_with_conn(c, id);
    if (!vboard || !*vboard) return vboard;
    // The memberships first, so that the foreign key lets the board go.
    if (auto r = c.execute(delete_memberships(id)); !r) {
      return std::unexpected(Error(std::move(r.error())));
    }
    if (auto r = c.execute(delete_from(s::vboards).where(s::vboards.id == id)); !r) {
      return std::unexpected(Error(std::move(r.error())));
    }
    return vboard;
  });
}

}  // namespace tuvel_library::store
