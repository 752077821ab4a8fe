// The derived and ordering columns of boards and collections: positions, pin counts, the cover
// and the covers text, and the privacy of a board's pins.

#include <fmt/format.h>

#include <span>

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"
#include "library/util/time.h"

namespace tuvel_library::store {

namespace {

namespace s = schema;
using error::Error;

// `first` (when known) and then the board's newest pins other than it, joined by ",".
std::expected<std::string, Error> covers_text(Connection& c, std::int64_t board_id,
                                              std::optional<std::int64_t> first) {
  // The query yields up to kNewestCovers ids and covers_text_of drops the one equal to `first`.
  // The text therefore holds at most kNewestCovers + 1 ids, reached when `first` is older than all
  // of the newest.
  auto ids = Database::get_board_newest_pins_with_conn(c, board_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return Database::covers_text_of(first, *ids);
}

// Runs a single statement and drops the row count, so an id that matches no row still ends in
// success. Only a database error reaches the caller.
std::expected<void, Error> run(const Database& db, const Statement& stmt) {
  auto r = db.with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

// A board has two independent orders. With a collection id this moves the board into that
// collection and writes collection_seq, leaving seq alone. Without one it writes only seq and
// keeps collection_id, so passing nullopt does not take a board out of its collection.
Statement board_position(std::int64_t board_id, std::optional<std::int64_t> collection_id,
                         std::int32_t position,
                         std::optional<models::Timestamp> updated_at = std::nullopt) {
  // The local variable hides the function of the same name from its own initializer on, hence the
  // qualified store::update.
  Update update = store::update(s::boards);
  const models::Timestamp at = updated_at.value_or(util::current_time());
  // The test is for presence, not value: Board::kNoCollection passed explicitly takes this branch
  // too and files the board as uncategorized.
  if (collection_id) {
    update.set({s::boards.collection_id.set(*collection_id), s::boards.collection_seq.set(position),
                s::boards.updated_at.set(at)});
  } else {
    update.set({s::boards.seq.set(position), s::boards.updated_at.set(at)});
  }
  return update.where(s::boards.id == board_id);
}

Statement collection_order(std::int64_t collection_id, std::int32_t position) {
  return update(s::collections)
      .set({s::collections.seq.set(position), s::collections.updated_at.set(util::current_time())})
      .where(s::collections.id == collection_id);
}

// Every statement in one immediate transaction.
template <class F>
std::expected<void, Error> run_all(const Database& db, std::span<const models::Position> positions,
                                   F&& statement) {
  // An empty span runs no statement and succeeds if the transaction itself does.
  return db.immediate_transaction([&](Connection& c) -> std::expected<void, Error> {
    // Positions are applied in span order, so when an id occurs twice the later entry wins: {4, 1}
    // followed by {4, 3} leaves row 4 at 3.
    for (const models::Position& p : positions) {
      // The first failing statement ends the loop, and its error becomes the result of the whole
      // batch.
      if (auto r = c.execute(statement(p)); !r) return std::unexpected(Error(std::move(r.error())));
    }
    return {};
  });
}

}  // namespace

// Turns the board's cover_id, which is the remote id of a pin, into the local pin id that the
// covers text needs. An empty result means either that the board has no cover or that no stored
// pin carries that remote id; both lead to covers without a leading pin.
std::expected<std::optional<std::int64_t>, Error> Database::get_board_cover_pin_with_conn(
    Connection& conn, const models::Board& board) {
  const auto cover = board.cover_id;
  if (!cover) return std::nullopt;
  // The match is on remote_id alone; the pin's board_id plays no part.
  const Statement by_remote =
      select({s::pins.id}).from(s::pins).where(s::pins.remote_id == *cover).limit(1);
  auto found = conn.query_first(by_remote, [](Row& r) { return r.next<std::int64_t>(); });
  if (!found) return std::unexpected(Error(std::move(found.error())));
  return *found;
}

// Newest means highest local id, not latest timestamp. A board without pins, or an unknown board
// id, gives an empty vector.
std::expected<std::vector<std::int64_t>, Error> Database::get_board_newest_pins_with_conn(
    Connection& conn, std::int64_t board_id) {
  const Statement newest = select({s::pins.id})
                               .from(s::pins)
                               .where(s::pins.board_id == board_id)
                               .order_by(s::pins.id.desc())
                               .limit(static_cast<std::int64_t>(kNewestCovers));
  auto ids = conn.query(newest, [](Row& r) { return r.next<std::int64_t>(); });
  if (!ids) return std::unexpected(Error(std::move(ids.error())));
  // Without the move the vector would be copied, because the returned value is only a part of the
  // local `ids`.
  return std::move(*ids);
}

// Builds the text stored in the covers column. With first 7 and newest 9, 7, 5 the result is
// "7,9,5"; without a first it is "9,7,5"; with neither it is empty.
std::string Database::covers_text_of(std::optional<std::int64_t> first,
                                     std::span<const std::int64_t> newest) {
  std::string out;
  if (first) out = std::to_string(*first);
  for (std::int64_t id : newest) {
    // An empty optional never equals an id, so nothing is skipped when there is no first.
    if (id == first) continue;
    // Testing the text rather than the index puts the comma right whether or not a first id was
    // written.
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// Takes cover_pin as final: nullopt means no leading pin, and the board row is not consulted.
// get_board_covers_with_conn instead treats nullopt as a request to look the cover up.
std::expected<std::string, Error> Database::get_board_covers_from_with_conn(
    Connection& conn, std::int64_t board_id, std::optional<std::int64_t> cover_pin) {
  return covers_text(conn, board_id, cover_pin);
}

std::expected<std::string, Error> Database::get_board_covers_with_conn(
    Connection& conn, std::int64_t board_id, std::optional<std::int64_t> cover_pin_id) {
  if (cover_pin_id) return covers_text(conn, board_id, cover_pin_id);
  auto board = get_board_with_conn(conn, board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  // A missing board gives an empty text, not an error, so update_board_covers on such an id
  // updates no row and succeeds.
  if (!*board) return std::string();
  auto first = get_board_cover_pin_with_conn(conn, **board);
  if (!first) return std::unexpected(std::move(first.error()));
  return covers_text(conn, board_id, *first);
}

std::expected<void, Error> Database::update_board_position(
    std::int64_t board_id, std::optional<std::int64_t> collection_id, std::int32_t position,
    std::optional<models::Timestamp> updated_at) const {
  return run(*this, board_position(board_id, collection_id, position, updated_at));
}

std::expected<void, Error> Database::update_collection_order(std::int64_t collection_id,
                                                             std::int32_t position) const {
  return run(*this, collection_order(collection_id, position));
}

// The one collection_id applies to all the positions: a value moves every listed board into that
// collection, while nullopt renumbers seq only.
std::expected<void, Error> Database::update_board_positions(
    std::optional<std::int64_t> collection_id, std::span<const models::Position> positions) const {
  return run_all(*this, positions, [&](const models::Position& p) {
    return board_position(p.id, collection_id, p.position);
  });
}

std::expected<void, Error> Database::update_collection_orders(
    std::span<const models::Position> positions) const {
  return run_all(*this, positions,
                 [](const models::Position& p) { return collection_order(p.id, p.position); });
}

// Recounts the pins instead of adjusting the old number, so the result does not depend on what
// pin_count held before. updated_at stays as it was, as this is a derived column.
std::expected<void, Error> Database::update_board_pin_count(std::int64_t board_id) const {
  const Statement count =
      select({count_star()}).from(s::pins).where(s::pins.board_id == board_id).limit(1);
  // Count and store share one with_conn call, so the lock is not let go between them.
  return with_conn([&](Connection& c) -> std::expected<void, Error> {
    auto n = c.query_first(count, [](Row& r) { return r.next<std::int64_t>(); });
    if (!n) return std::unexpected(Error(std::move(n.error())));
    const Statement store =
        update(s::boards)
            .set(s::boards.pin_count.set(static_cast<std::int32_t>(n->value_or(0))))
            .where(s::boards.id == board_id);
    if (auto r = c.execute(store); !r) return std::unexpected(Error(std::move(r.error())));
    return {};
  });
}

// Has three outcomes: a pin id that is not stored clears the cover, a pin of this board with a
// remote id becomes the cover, and any other pin changes nothing and gives nullopt. The board id
// comes back only when a row was updated.
std::expected<std::optional<std::int64_t>, Error> Database::set_board_cover(
    std::int64_t board_id, std::int64_t pin_id) const {
  return with_conn([&](Connection& c) -> std::expected<std::optional<std::int64_t>, Error> {
    auto pin = get_pin_with_conn(c, pin_id);
    if (!pin) return std::unexpected(std::move(pin.error()));
    Update update = store::update(s::boards);
    if (!*pin) {
      // The cover is cleared, so the covers are those of a board without one: the pin that
      // carried the old cover_id must not stay first.
      auto covers = covers_text(c, board_id, std::nullopt);
      if (!covers) return std::unexpected(std::move(covers.error()));
      update.set({s::boards.cover_id.set(std::nullopt), s::boards.covers.set(*covers),
                  s::boards.updated_at.set(util::current_time())});
    } else if ((*pin)->remote_id && (*pin)->board_id == board_id) {
      // The two columns use different ids: cover_id gets the pin's remote id, covers starts with
      // its local one. Pin 12 with remote id 900 gives cover_id 900 and covers "12,...".
      auto covers = covers_text(c, board_id, pin_id);
      if (!covers) return std::unexpected(std::move(covers.error()));
      update.set({s::boards.cover_id.set(*(*pin)->remote_id), s::boards.covers.set(*covers),
                  s::boards.updated_at.set(util::current_time())});
    } else {
      // The pin is stored but belongs to another board or has no remote id to put in cover_id, so
      // the present cover is kept.
      return std::nullopt;
    }
    auto changed = c.execute(update.where(s::boards.id == board_id));
    if (!changed) return std::unexpected(Error(std::move(changed.error())));
    // No board has this id, so there was nothing to set or clear.
    if (*changed == 0) return std::nullopt;
    return board_id;
  });
}

// Passing nullopt makes the leading pin come from the stored cover_id. Run this after the board's
// pins change, since the text is a snapshot; updated_at is not touched.
std::expected<void, Error> Database::update_board_covers(std::int64_t board_id) const {
  return with_conn([&](Connection& c) -> std::expected<void, Error> {
    auto covers = get_board_covers_with_conn(c, board_id, std::nullopt);
    if (!covers) return std::unexpected(std::move(covers.error()));
    const Statement store =
        update(s::boards).set(s::boards.covers.set(*covers)).where(s::boards.id == board_id);
    if (auto r = c.execute(store); !r) return std::unexpected(Error(std::move(r.error())));
    return {};
  });
}

// Overwrites is_private on all pins of the board with the value pin_privacy_of_board derives from
// the board's own, and returns the number of rows changed. The board row itself is not written;
// the UpdateBoardPrivacy overload of update_board does that.
std::expected<std::uint64_t, Error> Database::update_board_pins_privacy(
    std::int64_t board_id, std::int16_t is_private) const {
  const Statement stmt = update(s::pins)
                             .set(s::pins.is_private.set(models::pin_privacy_of_board(is_private)))
                             .where(s::pins.board_id == board_id);
  auto r = immediate_transaction(
      [&](Connection& c) -> std::expected<std::int64_t, Error> { return c.execute(stmt); });
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint64_t>(*r);
}

}  // namespace tuvel_library::store
