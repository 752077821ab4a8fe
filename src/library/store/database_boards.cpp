// Board access: reads by id, service id, collection and id list, the order maxima, creation,
// updates and deletion with the board's pins.

#include "base/log.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"
#include "library/util/pinyin.h"
#include "library/util/time.h"

namespace tuvel_library::store {

namespace {

// Log target whose debug level delete_board checks before it renders a statement as text.
constexpr std::string_view kLogTarget = "tuvel_library::database";

namespace s = schema;
using error::Error;
using models::Board;

// The reads that return a Board start from this select, so one column list serves Board::from_row
// throughout.
Select select_boards() { return select(s::boards.all()).from(s::boards); }

Statement select_board(std::int64_t id) {
  return select_boards().where(s::boards.id == id).limit(1);
}

std::expected<std::vector<Board>, Error> read_boards(Connection& c, const Statement& stmt) {
  return c.query(stmt, Board::from_row);
}

// Two kinds of nothing are folded into one. MAX over no rows still yields a row, holding NULL,
// which is the inner optional; the outer one is empty when there is no row at all. Both become
// nullopt, which callers can tell from a real maximum of 0.
std::expected<std::optional<std::int32_t>, Error> read_max(Connection& c, const Statement& stmt) {
  auto max = c.query_first(stmt, [](Row& r) { return r.next<std::optional<std::int32_t>>(); });
  if (!max) return std::unexpected(Error(std::move(max.error())));
  return max->value_or(std::nullopt);
}

// Adds the id condition here, so that no caller can run its update over the whole table. The
// result is the row count: 0 means that no board has this id, which is not an error.
std::expected<std::uint64_t, Error> update_one_board(const Database& db, Update& update,
                                                     std::int64_t id) {
  const Statement stmt = update.where(s::boards.id == id);
  return db.with_conn([&](Connection& c) { return c.execute(stmt); });
}

}  // namespace

// For callers that already hold a connection: delete_board reads through it inside its
// transaction, and get_board_covers_with_conn on the connection it was given.
std::expected<std::optional<Board>, Error> Database::get_board_with_conn(Connection& conn,
                                                                         std::int64_t id) {
  return conn.query_first(select_board(id), Board::from_row);
}

std::expected<std::optional<Board>, Error> Database::get_board(std::int64_t id) const {
  return with_reader([&](Connection& c) { return get_board_with_conn(c, id); });
}

std::expected<std::optional<Board>, Error> Database::get_board_by_remote_id(
    std::int64_t remote_id) const {
  const Statement stmt = select_boards().where(s::boards.remote_id == remote_id).limit(1);
  return with_conn([&](Connection& c) { return c.query_first(stmt, Board::from_row); });
}

// No order is requested, so the rows may come in any sequence; a caller that needs them by seq has
// to sort.
std::expected<std::vector<Board>, Error> Database::get_boards() const {
  const Statement stmt = select_boards();
  return with_conn([&](Connection& c) { return read_boards(c, stmt); });
}

// The highest collection_seq comes first: boards at 1, 3 and 2 are returned as 3, 2, 1. Boards
// with equal values have no fixed order among themselves.
std::expected<std::vector<Board>, Error> Database::get_collection_boards(
    std::int64_t collection_id) const {
  const Statement stmt = select_boards()
                             .where(s::boards.collection_id == collection_id)
                             .order_by(s::boards.collection_seq.desc());
  return with_conn([&](Connection& c) { return read_boards(c, stmt); });
}

// Being in no collection is stored as the value Board::kNoCollection, not as NULL, so an equality
// test finds these boards. create_board keeps to this by writing that value when no collection is
// given.
std::expected<std::vector<Board>, Error> Database::get_uncategorized_boards() const {
  const Statement stmt = select_boards().where(s::boards.collection_id == Board::kNoCollection);
  return with_conn([&](Connection& c) { return read_boards(c, stmt); });
}

// Ids that match no board are left out without an error, and the order within a chunk is up to the
// database. The result can be shorter than `ids` and must not be paired with it by index.
std::expected<std::vector<Board>, Error> Database::get_boards_by_ids(
    std::span<const std::int64_t> ids) const {
  std::vector<Board> out;
  auto r = with_conn([&](Connection& c) {
    return c.for_each_chunk(
        ids, 0, [&](std::span<const std::int64_t> part) -> std::expected<void, Error> {
          auto boards = read_boards(c, select_boards().where(in_list(s::boards.id, part)));
          // A failing chunk ends the walk, and the boards gathered from earlier chunks are
          // discarded with it.
          if (!boards) return std::unexpected(std::move(boards.error()));
          for (Board& b : *boards) out.push_back(std::move(b));
          return {};
        });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

// Looks at all boards, inside collections or not, because seq is separate from collection_seq.
// nullopt means that there are no seq values to compare, as in an empty table.
std::expected<std::optional<std::int32_t>, Error> Database::get_max_board_seq() const {
  const Statement stmt = select({max_of(s::boards.seq)}).from(s::boards).limit(1);
  return with_conn([&](Connection& c) { return read_max(c, stmt); });
}

// nullopt selects the uncategorized boards, not all boards: the maximum is always taken within one
// group, since collection_seq only orders boards inside the same group.
std::expected<std::optional<std::int32_t>, Error> Database::get_max_board_collection_seq(
    std::optional<std::int64_t> collection_id) const {
  const Statement stmt =
      select({max_of(s::boards.collection_seq)})
          .from(s::boards)
          .where(s::boards.collection_id == collection_id.value_or(Board::kNoCollection))
          .limit(1);
  return with_conn([&](Connection& c) { return read_max(c, stmt); });
}

// Inserts the board under a fresh local id and then reads it back, so the caller gets the row as
// stored, including columns the insert does not name, such as pin_count.
std::expected<Board, Error> Database::create_board(
    std::string_view title, std::optional<std::string_view> description, std::int16_t is_private,
    std::optional<std::string_view> category_id, std::optional<std::int64_t> collection_id,
    std::optional<std::int64_t> remote_id, std::optional<std::int32_t> seq,
    std::optional<std::int32_t> collection_seq, std::optional<std::int64_t> cover_id,
    std::optional<models::Timestamp> updated_at) const {
  auto id = next_id();
  if (!id) return std::unexpected(std::move(id.error()));
  // Missing orders become 0 and a missing collection becomes Board::kNoCollection. title_pinyin is
  // derived from the title here. The covers text starts empty even when cover_id is given, until
  // set_board_cover or update_board_covers fills it.
  const Statement insert = insert_into(s::boards).values(
      {s::boards.id.set(*id), s::boards.remote_id.set(remote_id), s::boards.title.set(title),
       s::boards.title_pinyin.set(util::append_pinyin(title)),
       s::boards.description.set(description), s::boards.category_id.set(category_id),
       s::boards.collection_id.set(collection_id.value_or(Board::kNoCollection)),
       s::boards.cover_id.set(cover_id), s::boards.covers.set(std::string_view()),
       s::boards.seq.set(seq.value_or(0)), s::boards.is_private.set(is_private),
       s::boards.collection_seq.set(collection_seq.value_or(0)),
       s::boards.updated_at.set_if(updated_at)});
  if (auto r = with_conn([&](Connection& c) { return c.execute(insert); }); !r) {
    return std::unexpected(Error(std::move(r.error())));
  }
  // The lock was let go: another thread may have removed the board meanwhile.
  auto board = get_board(*id);
  if (!board) return std::unexpected(std::move(board.error()));
  // The return type has no room for an absent board, so a row that is gone becomes a not-found
  // error.
  if (!*board) return std::unexpected(Error(SqlError::not_found()));
  return std::move(**board);
}

// Replaces the whole set of basic columns; it is not a partial edit. An omitted description,
// category or cover is cleared, and an omitted seq becomes 0, so a board at seq 7 drops to 0
// unless 7 is passed again. The collection, collection_seq and covers text are left alone.
std::expected<std::uint64_t, Error> Database::update_board_basic(
    std::int64_t id, std::string_view title, std::optional<std::string_view> description,
    std::int16_t is_private, std::optional<std::string_view> category_id,
    std::optional<std::int32_t> seq, std::optional<std::int64_t> cover_id,
    std::optional<models::Timestamp> updated_at) const {
  // title and title_pinyin are written together, because the second is computed from the first and
  // would otherwise go stale.
  Update update = store::update(s::boards).set(
      {s::boards.title.set(title), s::boards.title_pinyin.set(util::append_pinyin(title)),
       s::boards.description.set(description), s::boards.category_id.set(category_id),
       s::boards.cover_id.set(cover_id), s::boards.seq.set(seq.value_or(0)),
       s::boards.is_private.set(is_private),
       s::boards.updated_at.set(updated_at.value_or(util::current_time()))});
  return update_one_board(*this, update, id);
}

// Unlike update_board_basic, this takes title_pinyin ready-made, so the caller must have derived
// it from the same title.
std::expected<std::uint64_t, Error> Database::update_board(
    std::int64_t id, const models::UpdateBoardTitle& changes) const {
  Update update = store::update(s::boards).set({s::boards.title.set(changes.title),
                                                s::boards.title_pinyin.set(changes.title_pinyin),
                                                s::boards.updated_at.set(changes.updated_at)});
  return update_one_board(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_board(
    std::int64_t id, const models::UpdateBoardDescription& changes) const {
  Update update = store::update(s::boards).set({s::boards.description.set(changes.description),
                                                s::boards.updated_at.set(changes.updated_at)});
  return update_one_board(*this, update, id);
}

// Changes the board row only. The pins keep their own is_private until update_board_pins_privacy
// is called.
std::expected<std::uint64_t, Error> Database::update_board(
    std::int64_t id, const models::UpdateBoardPrivacy& changes) const {
  Update update = store::update(s::boards).set(
      {s::boards.is_private.set(changes.is_private), s::boards.updated_at.set(changes.updated_at)});
  return update_one_board(*this, update, id);
}

// Leaves updated_at alone, unlike the title, description and privacy overloads, so this change
// does not mark the board as edited.
std::expected<std::uint64_t, Error> Database::update_board(
    std::int64_t id, const models::UpdateBoardFetchMaster& changes) const {
  Update update = store::update(s::boards).set(s::boards.fetch_master.set(changes.fetch_master));
  return update_one_board(*this, update, id);
}

// Deals with remote_id alone; the other columns, updated_at included, are not part of this update.
std::expected<std::uint64_t, Error> Database::update_board(
    std::int64_t id, const models::UpdateBoard& changes) const {
  Update update = store::update(s::boards).set(s::boards.remote_id.set_if(changes.remote_id));
  return update_one_board(*this, update, id);
}

// The column is a 16-bit number holding 1 or 0. The cast is needed because the conditional
// expression has type int.
std::expected<std::uint64_t, Error> Database::localize_board(std::int64_t id, bool local) const {
  Update update = store::update(s::boards).set(
      s::boards.is_local.set(static_cast<std::int16_t>(local ? 1 : 0)));
  return update_one_board(*this, update, id);
}

// Removes the board and either deletes or detaches its pins in the same transaction. Returns the
// board as it was before the deletion.
std::expected<std::optional<Board>, Error> Database::delete_board(std::int64_t id,
                                                                  bool keep_pins) const {
  return immediate_transaction([&](Connection& c) -> std::expected<std::optional<Board>, Error> {
    // The row has to be read before it is deleted, since it is the return value.
    auto board = get_board_with_conn(c, id);
    // Passes on a read error as it is, or an empty optional when there is no such board; in both
    // cases no pins are touched.
    if (!board || !*board) return board;
    if (auto r = c.execute(delete_from(s::boards).where(s::boards.id == id)); !r) {
      return std::unexpected(Error(std::move(r.error())));
    }
    // Filled by one of the two branches, so that execution and error handling are written once
    // below.
    Statement pins;
    if (keep_pins) {
      // The pins stay, in no board, with their virtual-board memberships.
      pins = store::update(s::pins)
                 .set({s::pins.board_id.set(std::nullopt),
                       s::pins.updated_at.set(util::current_time())})
                 .where(s::pins.board_id == id);
      // Rendering the statement as text costs work, so it is done only when this target logs at
      // debug level.
      if (tuvel_base::log::enabled(tuvel_base::log::Level::Debug, kLogTarget)) {
        LOG_DEBUG("SQL> {}", pins.debug());
      }
    } else {
      // The pins' memberships in virtual boards go first, by trigger.
      pins = delete_from(s::pins).where(s::pins.board_id == id);
    }
    if (auto r = c.execute(pins); !r) return std::unexpected(Error(std::move(r.error())));
    return board;
  });
}

}  // namespace tuvel_library::store
