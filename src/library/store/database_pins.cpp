// Pin access: reads by id, service id and id list, creation and bulk insert, the column updates,
// moves between boards and deletion, each keeping the boards' pin counts and covers.

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/from_service.h"
#include "library/store/pin_edits.h"
#include "library/store/pin_import.h"
#include "library/store/pin_statements.h"
#include "library/store/record_values.h"
#include "library/util/time.h"

namespace tuvel_library::store {

namespace {

// Stores, changes, moves and deletes pins while keeping pin_count and covers on the boards they
// join or leave. Plain column updates run as one statement through a shared helper. Creating a
// single pin, moving and deleting take an immediate transaction in which the pin's row is written
// first and the boards after it, because covers are worked out from the rows as they then stand.
// Moves also carry a MovedBoards, which remembers what it read about each board so that a long
// list of moves does not read it again. Functions that take a Connection expect the caller to hold
// the transaction.
constexpr std::string_view kLogTarget = "tuvel_library::database";

namespace s = schema;
using error::Error;
using models::Pin;

// The id must be settled before this runs, since the pin's values are taken here and a later
// change to pin.id would not reach the statement.
Statement insert_pin(const Pin& pin) {
  Insert insert = insert_into(s::pins);
  for (auto& v : pin.insert_values()) insert.value(std::move(v));
  return insert;
}

// Adds the id condition that keeps the update to one pin, runs it and returns the rows changed: 0
// when no pin has the id.
std::expected<std::uint64_t, Error> update_one_pin(const Database& db, Update& update,
                                                   std::int64_t id) {
  const Statement stmt = update.where(s::pins.id == id);
  auto r = db.with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return static_cast<std::uint64_t>(*r);
}

// A pin joined the board: one more pin, fresh covers, used now. Built once, as each move of a
// long list runs it.
std::expected<void, Error> board_gained_pin(Connection& c, std::int64_t board_id,
                                            std::string_view covers) {
  // A local static is built once, by the first call, even when several threads arrive together.
  // Later calls only swap the values in with_values.
  static const Statement built =
      update(s::boards)
          .set({s::boards.pin_count.add(1), s::boards.covers.set(std::string_view()),
                s::boards.used_at.set(models::Timestamp())})
          .where(s::boards.id == std::int64_t{0});
  // The values must stand in the order of the built statement, the set columns first and the
  // condition last. The 1 is the amount added to pin_count, not the new count.
  const Statement stmt = with_values(
      built, {value_of(s::boards.pin_count, std::int32_t{1}), value_of(s::boards.covers, covers),
              value_of(s::boards.used_at, util::current_time()), value_of(s::boards.id, board_id)});
  if (auto r = c.execute(stmt); !r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

// Reads the covers from the stored rows, so it must run after the pin's own row is written; called
// earlier, it would miss the new pin.
std::expected<void, Error> board_gained_pin(Connection& c, std::int64_t board_id) {
  auto covers = Database::get_board_covers_with_conn(c, board_id, std::nullopt);
  if (!covers) return std::unexpected(std::move(covers.error()));
  return board_gained_pin(c, board_id, *covers);
}

// A pin left the board: one pin less, fresh covers; used_at stays.
std::expected<void, Error> board_lost_pin(Connection& c, std::int64_t board_id,
                                          std::string_view covers) {
  static const Statement built =
      update(s::boards)
          .set({s::boards.pin_count.sub(1), s::boards.covers.set(std::string_view())})
          .where(s::boards.id == std::int64_t{0});
  // Same order rule as for a gained pin, with one value fewer because used_at is not set.
  const Statement stmt =
      with_values(built, {value_of(s::boards.pin_count, std::int32_t{1}),
                          value_of(s::boards.covers, covers), value_of(s::boards.id, board_id)});
  if (auto r = c.execute(stmt); !r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

// Must run after the pin's row is gone, or the covers read here could still show it.
std::expected<void, Error> board_lost_pin(Connection& c, std::int64_t board_id) {
  auto covers = Database::get_board_covers_with_conn(c, board_id, std::nullopt);
  if (!covers) return std::unexpected(std::move(covers.error()));
  return board_lost_pin(c, board_id, *covers);
}

// Whether a stored row holds the pin's service id, read on the held connection.
std::expected<bool, Error> remote_id_held(Connection& c, const Pin& pin) {
  // A pin without a service id cannot clash with a stored one, so no query is run.
  if (!pin.remote_id) return false;
  auto holder = c.query_first(pin_sql::by_remote_id(*pin.remote_id), Pin::from_row);
  if (!holder) return std::unexpected(Error(std::move(holder.error())));
  return holder->has_value();
}

// The pins of a bulk insert, on the held connection (new ids for ids of 0 or less); with
// `unless_held`, a pin whose service id a stored row holds is left out.
std::expected<void, Error> insert_all(const Database& db, Connection& c, std::vector<Pin> pins,
                                      bool unless_held = false) {
  // Runs the pins one by one on the same connection, so each check sees the pins inserted before
  // it: with unless_held, two pins in the list with service id 40 leave only the first stored. No
  // board update is run here, unlike in create_one.
  for (Pin& pin : pins) {
    if (unless_held) {
      auto held = remote_id_held(c, pin);
      if (!held) return std::unexpected(std::move(held.error()));
      if (*held) continue;
    }
    // Ids above 0 are kept as given, so pins that already have an identity keep it.
    if (pin.id <= 0) {
      auto id = db.next_id();
      if (!id) return std::unexpected(std::move(id.error()));
      pin.id = *id;
    }
    if (auto r = c.execute(insert_pin(pin)); !r)
      return std::unexpected(Error(std::move(r.error())));
  }
  return {};
}

// False both for a pin on no board and for one among the deleted pins. Neither has a count or
// covers to keep, so callers skip the board update.
bool is_board(const std::optional<std::int64_t>& board_id) {
  return board_id && *board_id != Pin::kDeletedBoard;
}

// Writes an optional for the log: an empty one as None, the number 42 as Some(42), and text quoted
// inside Some(...).
template <class T>
std::string debug_of(const std::optional<T>& value) {
  if (!value) return "None";
  if constexpr (std::is_integral_v<T>) {
    return fmt::format("Some({})", *value);
  } else {
    return fmt::format("Some({})", error::debug_quoted(*value));
  }
}

}  // namespace

// Reads on the connection the caller holds, so a move or deletion sees the pin as its own
// transaction does.
std::expected<std::optional<Pin>, Error> Database::get_pin_with_conn(Connection& conn,
                                                                     std::int64_t id) {
  return conn.query_first(pin_sql::by_id(id), Pin::from_row);
}

std::expected<std::optional<Pin>, Error> Database::get_pin(std::int64_t id) const {
  return with_conn([&](Connection& c) { return get_pin_with_conn(c, id); });
}

// Reads the ids chunk by chunk, as SQLite limits the variables of one statement. An id without a
// row adds nothing, and the pins are not put back in the order of the ids, so the caller should
// match them by Pin::id and not by position.
std::expected<std::vector<Pin>, Error> Database::get_pins_by_ids(
    std::span<const std::int64_t> ids) const {
  std::vector<Pin> out;
  out.reserve(ids.size());
  auto r = with_conn([&](Connection& c) {
    return c.for_each_chunk(ids, 0,
                            [&](std::span<const std::int64_t> part) -> std::expected<void, Error> {
                              auto pins = c.query(pin_sql::by_ids(part), Pin::from_row);
                              if (!pins) return std::unexpected(Error(std::move(pins.error())));
                              for (Pin& p : *pins) out.push_back(std::move(p));
                              return {};
                            });
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<std::optional<Pin>, Error> Database::get_pin_by_remote_id(
    std::int64_t remote_id) const {
  const Statement stmt = pin_sql::by_remote_id(remote_id);
  return with_conn([&](Connection& c) { return c.query_first(stmt, Pin::from_row); });
}

namespace {

// One new pin under its own or a new id; with `unless_held`, none when a stored row already holds
// its service id (checked in the insert's transaction, so no writer can come in between).
std::expected<std::optional<Pin>, Error> create_one(const Database& db, Pin pin,
                                                    const models::CreatePinOptions& options,
                                                    bool unless_held) {
  if (pin.id <= 0) {
    auto id = db.next_id();
    if (!id) return std::unexpected(std::move(id.error()));
    pin.id = *id;
  }
  const Statement insert = insert_pin(pin);
  // Lives outside the lambda because the transaction itself returns no value; it tells a pin left
  // out on purpose from one that was stored.
  bool held = false;
  auto r = db.immediate_transaction([&](Connection& c) -> std::expected<void, Error> {
    if (unless_held) {
      auto found = remote_id_held(c, pin);
      if (!found) return std::unexpected(std::move(found.error()));
      held = *found;
      // Ends the transaction as a success with nothing written: no insert, no task removed, no
      // board changed.
      if (held) return {};
    }
    auto added = c.execute(insert);
    if (!added) return std::unexpected(Error(std::move(added.error())));
    if (options.done_task) {
      // Removing the task in the insert's transaction means the two stand or fall together: the
      // task cannot be gone without the pin being stored.
      if (auto d = Database::delete_task_with_conn(c, *options.done_task); !d) return d;
    }
    // The new pin is stored already, so it can be among the board's covers.
    if (*added == 1 && options.refresh_board && is_board(pin.board_id)) {
      return board_gained_pin(c, *pin.board_id);
    }
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  if (held) return std::nullopt;
  // The pin as handed in, with its new id if it got one; it is not read back from the table.
  return pin;
}

}  // namespace

// Finds pins that name a service board but sit on no local board, lowest id first. Local pins are
// excluded by the query, and pins without a service id are dropped after the read.
std::expected<std::vector<Pin>, Error> Database::get_unboarded_pins_of_remote_board(
    std::int64_t remote_board_id) const {
  const Statement stmt = pin_sql::select_pins()
                             .where(s::pins.board_id.is_null() &&
                                    s::pins.remote_board_id == remote_board_id &&
                                    s::pins.is_local == std::int16_t{0})
                             .order_by(s::pins.id.asc());
  auto pins = with_conn([&](Connection& c) { return c.query(stmt, Pin::from_row); });
  if (!pins) return std::unexpected(Error(std::move(pins.error())));
  std::erase_if(*pins, [](const Pin& p) { return !p.remote_id; });
  return std::move(*pins);
}

std::expected<Pin, Error> Database::create_pin(Pin pin, models::CreatePinOptions options) const {
  auto made = create_one(*this, std::move(pin), options, false);
  if (!made) return std::unexpected(std::move(made.error()));
  // The optional holds a pin here, because create_one only returns an empty one when it was asked
  // to check the service id.
  return std::move(**made);
}

// An empty optional means a stored pin already had the service id, which is not an error.
std::expected<std::optional<Pin>, Error> Database::create_service_pin(Pin pin) const {
  return create_one(*this, std::move(pin), {}, true);
}

// All the pins go in by one transaction, so a failure part way leaves none of them. Service ids
// are not checked against stored rows.
std::expected<void, Error> Database::insert_pins(std::vector<Pin> pins) const {
  return immediate_transaction(
      [&](Connection& c) { return insert_all(*this, c, std::move(pins)); });
}

// Stores a batch and the task's new progress in one transaction. If either fails, both are undone,
// so the progress never points past pins that were not stored. Pins whose service id is already
// held are left out, so running the same batch again does not double them.
std::expected<void, Error> insert_pins_with_progress(const Database& db, std::vector<Pin> pins,
                                                     std::int64_t task_id,
                                                     std::string_view progress) {
  const Statement resume =
      update(s::tasks).set(s::tasks.progress.set(progress)).where(s::tasks.id == task_id);
  return db.immediate_transaction([&](Connection& c) -> std::expected<void, Error> {
    if (auto r = insert_all(db, c, std::move(pins), true); !r) return r;
    if (auto r = c.execute(resume); !r) return std::unexpected(Error(std::move(r.error())));
    return {};
  });
}

std::expected<void, Error> insert_service_pins(const Database& db, std::vector<Pin> pins) {
  return db.immediate_transaction(
      [&](Connection& c) { return insert_all(db, c, std::move(pins), true); });
}

// Writes the editable columns together, with updated_at falling back to the current time when none
// is given. The board_id goes straight into the pin's row and no board's count or covers are
// changed; update_pin_board is the call that does that.
std::expected<std::uint64_t, Error> Database::update_pin_basic(
    std::int64_t id, std::optional<std::int64_t> board_id,
    std::optional<std::int64_t> remote_board_id, std::optional<std::string_view> link,
    std::optional<std::string_view> raw_text, std::optional<std::string_view> tags,
    std::optional<models::Timestamp> updated_at) const {
  LOG_DEBUG("Updating pin: {}, remote_board_id: {}, link: {}, raw_text: {}, tags: {}", id,
            debug_of(remote_board_id), debug_of(link), debug_of(raw_text), debug_of(tags));
  Update update = store::update(s::pins).set(
      {s::pins.board_id.set(board_id), s::pins.remote_board_id.set(remote_board_id),
       s::pins.link.set(link), s::pins.raw_text.set(raw_text), s::pins.tags.set(tags),
       s::pins.updated_at.set(updated_at.value_or(util::current_time()))});
  return update_one_pin(*this, update, id);
}

// The status flags are added to those the pin has, in the same statement that stores the palette,
// so the flags and the palette cannot be seen apart.
std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdateImagePalette& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.status.set_bits(changes.status), s::pins.img_palette.set(changes.img_palette)});
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdateFileName& changes) const {
  Update update = store::update(s::pins).set(s::pins.file_name.set(changes.file_name));
  return update_one_pin(*this, update, id);
}

namespace {

// Shared by update_pin and claim_uploaded_pin, which add their own id condition. Here status is
// replaced as a whole, where the overloads for the palette, the hash and downloads only add bits
// to it.
Update update_of(const models::UpdatePin& changes) {
  return store::update(s::pins).set(
      {s::pins.status.set(changes.status), s::pins.remote_id.set_if(changes.remote_id),
       s::pins.remote_board_id.set_if(changes.remote_board_id),
       s::pins.file_farm.set_if(changes.file_farm), s::pins.file_bucket.set_if(changes.file_bucket),
       s::pins.file_key.set_if(changes.file_key), s::pins.img_type.set(changes.img_type),
       s::pins.img_width.set(changes.img_width), s::pins.img_height.set(changes.img_height),
       s::pins.img_frames.set(changes.img_frames), s::pins.img_theme.set_if(changes.img_theme)});
}

}  // namespace

std::expected<std::uint64_t, Error> Database::update_pin(std::int64_t id,
                                                         const models::UpdatePin& changes) const {
  Update update = update_of(changes);
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdatePinTags& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.tags.set(changes.tags), s::pins.updated_at.set(changes.updated_at)});
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdateStatus& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.status.set_bits(changes.status), s::pins.img_type.set_if(changes.img_type)});
  return update_one_pin(*this, update, id);
}

// The opposite of the overloads that add bits: only the given flags are cleared, and the pin's
// other flags stay.
std::expected<std::uint64_t, Error> Database::update_pin(std::int64_t id,
                                                         const models::RemoveFlags& changes) const {
  Update update = store::update(s::pins).set(s::pins.status.clear_bits(changes.flags));
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(std::int64_t id,
                                                         const models::Downloaded& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.file_location.set(changes.file_location), s::pins.status.set_bits(changes.status)});
  return update_one_pin(*this, update, id);
}

// Flags, location and length go in by one statement, so a reader does not find a pin marked as
// fetched with its old length.
std::expected<std::uint64_t, Error> Database::update_pin(std::int64_t id,
                                                         const models::FileFetched& changes) const {
  Update update = store::update(s::pins).set({s::pins.status.set_bits(changes.status),
                                              s::pins.file_location.set(changes.file_location),
                                              s::pins.file_length.set(changes.file_length)});
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdateImageHash& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.status.set_bits(changes.status), s::pins.img_hash.set(changes.img_hash)});
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdatePinDescription& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.raw_text.set(changes.raw_text), s::pins.updated_at.set(changes.updated_at)});
  return update_one_pin(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_pin(
    std::int64_t id, const models::UpdatePinLink& changes) const {
  Update update = store::update(s::pins).set(
      {s::pins.link.set(changes.link), s::pins.updated_at.set(changes.updated_at)});
  return update_one_pin(*this, update, id);
}

namespace {

// One move on the held connection, inside the caller's transaction.
// `pin` as read in this transaction, moved to the board.
std::expected<std::optional<Pin>, Error> move_read_pin(Connection& c, Pin pin,
                                                       std::int64_t board_id,
                                                       MovedBoards& boards) {
  // Nothing is written when the pin is there already; going on would count it twice on the board
  // and change updated_at. A pin on no board never matches, as an empty optional equals no id.
  if (pin.board_id == board_id) return pin;
  auto target = boards.of(c, board_id);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::optional<models::Board>& board = (*target)->board;
  // Only a stored board or the deleted pins can take a pin: a board id that names no board
  // would leave the pin in a board no list shows.
  if (!board && board_id != Pin::kDeletedBoard) return std::nullopt;
  // Among the deleted pins there is no board to copy from: the service board id becomes empty and
  // the pin keeps its own privacy. On a stored board it takes over both from the board.
  const std::optional<std::int64_t> remote_board_id = board ? board->remote_id : std::nullopt;
  const std::int16_t privacy =
      board ? models::pin_privacy_of_board(board->is_private) : pin.is_private;
  // Built once: only the values change from move to move.
  static const Statement built =
      update(s::pins)
          .set({s::pins.board_id.set(std::int64_t{0}),
                s::pins.remote_board_id.set(std::optional<std::int64_t>()),
                s::pins.is_private.set(std::int16_t{0}),
                s::pins.updated_at.set(models::Timestamp())})
          .where(s::pins.id == std::int64_t{0});
  const Statement move = with_values(
      built,
      {value_of(s::pins.board_id, board_id), value_of(s::pins.remote_board_id, remote_board_id),
       value_of(s::pins.is_private, privacy), value_of(s::pins.updated_at, util::current_time()),
       value_of(s::pins.id, pin.id)});
  // The pin's row changes before either board does, since covers_after may read a board's newest
  // pins from the table and must find this one already moved.
  if (auto r = c.execute(move); !r) return std::unexpected(Error(std::move(r.error())));
  // The deleted pins are not a board row, so there is no count to raise.
  if (board_id != Pin::kDeletedBoard) {
    auto covers = boards.covers_after(c, board_id, pin.id, true);
    if (!covers) return std::unexpected(std::move(covers.error()));
    if (auto r = board_gained_pin(c, board_id, *covers); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // `pin` still holds the values read before the move, so its board_id names the board that was
  // left. Moving a pin from board 1 to board 2 thus adds one to board 2 and takes one from board
  // 1.
  if (is_board(pin.board_id)) {
    auto covers = boards.covers_after(c, *pin.board_id, pin.id, false);
    if (!covers) return std::unexpected(std::move(covers.error()));
    if (auto r = board_lost_pin(c, *pin.board_id, *covers); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Returned as it was before the move, so the caller can still see the old board.
  return pin;
}

// An empty result means that either the pin or the target board does not exist; in both cases
// nothing was written.
std::expected<std::optional<Pin>, Error> move_pin(Connection& c, std::int64_t pin_id,
                                                  std::int64_t board_id, MovedBoards& boards) {
  auto pin = Database::get_pin_with_conn(c, pin_id);
  if (!pin || !*pin) return pin;
  return move_read_pin(c, std::move(**pin), board_id, boards);
}

// One deletion on the held connection, inside the caller's transaction.
std::expected<std::optional<Pin>, Error> remove_pin(Connection& c, std::int64_t id) {
  auto pin = Database::get_pin_with_conn(c, id);
  if (!pin || !*pin) return pin;
  // The pin's memberships in virtual boards go first, by trigger.
  auto removed = c.execute(delete_from(s::pins).where(s::pins.id == id));
  if (!removed) return std::unexpected(Error(std::move(removed.error())));
  // Lowers the count only if a row really went and the pin was on a board. A pin among the deleted
  // ones was taken off its board's count when it was moved there.
  if (*removed == 1 && is_board((*pin)->board_id)) {
    if (auto r = board_lost_pin(c, *(*pin)->board_id); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return pin;
}

// `each` for every id in list order, in one transaction: a failure leaves every pin as it was.
template <class F>
std::expected<std::vector<std::optional<Pin>>, Error> for_each_pin(
    const Database& db, std::span<const std::int64_t> ids, F each) {
  return db.immediate_transaction(
      [&](Connection& c) -> std::expected<std::vector<std::optional<Pin>>, Error> {
        // Holds one entry per id, in the same positions. Deleting {5, 9, 5} with no pin 9 gives
        // pin 5, an empty entry, and another empty entry, as pin 5 is gone by the second time. A
        // missing pin does not stop the others; an error ends the whole list.
        std::vector<std::optional<Pin>> out;
        out.reserve(ids.size());
        for (const std::int64_t id : ids) {
          auto pin = each(c, id);
          if (!pin) return std::unexpected(std::move(pin.error()));
          out.push_back(std::move(*pin));
        }
        return out;
      });
}

}  // namespace

std::expected<std::optional<Pin>, Error> Database::update_pin_board(std::int64_t pin_id,
                                                                    std::int64_t board_id) const {
  return immediate_transaction([&](Connection& c) -> std::expected<std::optional<Pin>, Error> {
    MovedBoards boards;
    return move_pin(c, pin_id, board_id, boards);
  });
}

std::expected<std::vector<std::optional<Pin>>, Error> Database::update_pins_board(
    std::span<const std::int64_t> pin_ids, std::int64_t board_id) const {
  // One MovedBoards serves the whole list, so the target board and its cover pin are read once
  // however many pins join it. What it remembers holds because the immediate transaction keeps
  // other writers out until the last move.
  MovedBoards boards;
  return for_each_pin(*this, pin_ids, [&](Connection& c, std::int64_t id) {
    return move_pin(c, id, board_id, boards);
  });
}

// The first id is the local board whose pins are changed, the second the service board id they all
// receive. Returns the number of pins changed.
std::expected<std::uint64_t, Error> Database::update_pin_remote_board_id(
    std::int64_t board_id, std::optional<std::int64_t> remote_board_id) const {
  const Statement stmt = update(s::pins)
                             .set({s::pins.remote_board_id.set(remote_board_id),
                                   s::pins.updated_at.set(util::current_time())})
                             .where(s::pins.board_id == board_id);
  auto r = immediate_transaction(
      [&](Connection& c) -> std::expected<std::int64_t, Error> { return c.execute(stmt); });
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<std::uint64_t>(*r);
}

std::expected<std::uint64_t, Error> Database::localize_pin(std::int64_t id, bool local) const {
  Update update =
      store::update(s::pins).set(s::pins.is_local.set(static_cast<std::int16_t>(local ? 1 : 0)));
  return update_one_pin(*this, update, id);
}

// Returns what is known of a board, reading it the first time it is asked for. A board that does
// not exist is remembered as well, with an empty `board`, but a failed read is not. The pointer
// leads into read_, which a later call for another board may extend, so take what is needed from
// it before that call.
std::expected<const MovedBoards::Facts*, Error> MovedBoards::of(Connection& conn,
                                                                std::int64_t board_id) {
  for (const auto& [id, facts] : read_) {
    if (id == board_id) return &facts;
  }
  auto board = Database::get_board_with_conn(conn, board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  Facts facts;
  // The cover pin is looked up from the board row, so this has to come before the row is moved
  // into the facts.
  if (*board) {
    auto cover = Database::get_board_cover_pin_with_conn(conn, **board);
    if (!cover) return std::unexpected(std::move(cover.error()));
    facts.cover_pin = *cover;
  }
  facts.board = std::move(*board);
  read_.emplace_back(board_id, std::move(facts));
  return &read_.back().second;
}

// Gives a board's covers text after a pin joined or left it, keeping the board's newest pin ids,
// highest first, in newest_ to avoid a query per move. Suppose the limit were 3 and the list {9,
// 7, 4}: pin 8 joining gives {9, 8, 7}, pin 2 joining or leaving changes nothing, and pin 7
// leaving forces a new read. Changes made to a board's pins without a call here would leave the
// list out of date.
std::expected<std::string, Error> MovedBoards::covers_after(Connection& conn, std::int64_t board_id,
                                                            std::int64_t pin_id, bool joined) {
  auto facts = of(conn, board_id);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // With no board row there is nothing to show, so the covers are empty.
  if (!(*facts)->board) return std::string();
  constexpr std::size_t kNewest = Database::kNewestCovers;
  auto at = std::ranges::find(newest_, board_id, &decltype(newest_)::value_type::first);
  bool known = at != newest_.end();
  if (known) {
    std::vector<std::int64_t>& ids = at->second;
    // The pin may be listed already, for the list can have been read after the pin's row changed;
    // it must not be added a second time.
    const auto held = std::ranges::find(ids, pin_id);
    if (joined && held == ids.end() && (ids.size() < kNewest || pin_id > ids.back())) {
      // Fewer pins than the covers take are all of the board's; else the pin displaces the
      // oldest of them.
      ids.insert(std::ranges::find_if(ids, [&](std::int64_t id) { return id < pin_id; }), pin_id);
      // The insert can make the list one longer than the covers take; the last id is the lowest
      // and drops out.
      if (ids.size() > kNewest) ids.pop_back();
    } else if (!joined && held != ids.end()) {
      // The next newest pin is known only when the board had no more pins than these.
      if (ids.size() < kNewest) {
        ids.erase(held);
      } else {
        // A full list may hide further pins, and the one that moves up is not known here, so the
        // list is read again.
        known = false;
      }
    }
  }
  // Reached on the first call for a board and after a listed pin left a full list. The table
  // already has the move, so the ids read need no correction.
  if (!known) {
    auto ids = Database::get_board_newest_pins_with_conn(conn, board_id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (at == newest_.end()) {
      at = newest_.emplace(newest_.end(), board_id, std::move(*ids));
    } else {
      at->second = std::move(*ids);
    }
  }
  return Database::covers_text_of((*facts)->cover_pin, at->second);
}

// The pin must have been read in the same transaction: its board_id decides which board loses a
// pin, and an old copy would lower the wrong count.
std::expected<std::optional<Pin>, Error> update_pin_board_with_conn(Connection& conn, Pin pin,
                                                                    std::int64_t board_id,
                                                                    MovedBoards& boards) {
  return move_read_pin(conn, std::move(pin), board_id, boards);
}

// Opens remove_pin to code outside these helpers. It runs in the caller's transaction, so the
// deletion and the board's new count last only if the caller commits.
std::expected<std::optional<Pin>, Error> delete_pin_with_conn(Connection& conn, std::int64_t id) {
  return remove_pin(conn, id);
}

std::expected<std::optional<Pin>, Error> Database::delete_pin(std::int64_t id) const {
  return immediate_transaction(
      [&](Connection& c) -> std::expected<std::optional<Pin>, Error> { return remove_pin(c, id); });
}

// Each deletion reads its board's covers afresh, so with several pins of one board the final
// covers reflect all the removals.
std::expected<std::vector<std::optional<Pin>>, Error> Database::delete_pins(
    std::span<const std::int64_t> ids) const {
  return for_each_pin(*this, ids, remove_pin);
}

// Writes the results of an upload to pin `id` and first removes another pin that already holds the
// service id it received. Returns the removed pin, or an empty optional when there was none, so
// the caller can deal with what belonged to it.
std::expected<std::optional<Pin>, Error> Database::claim_uploaded_pin(
    std::int64_t id, const models::UpdatePin& changes) const {
  return immediate_transaction([&](Connection& c) -> std::expected<std::optional<Pin>, Error> {
    std::optional<Pin> other;
    if (changes.remote_id) {
      auto holder = c.query_first(pin_sql::by_remote_id(*changes.remote_id), Pin::from_row);
      if (!holder) return std::unexpected(Error(std::move(holder.error())));
      // If the pin found is `id` itself, it has the service id from before, and removing it would
      // delete the very pin being updated.
      if (*holder && (*holder)->id != id) {
        // The service's own pin, stored from there: its removal is not sent back to it.
        const FromService from_service;
        auto removed = remove_pin(c, (*holder)->id);
        if (!removed) return std::unexpected(std::move(removed.error()));
        other = std::move(*removed);
      }
    }
    // Comes after the removal so that two rows do not hold the same service id, and outside the
    // scope of from_service, which covers the removal alone.
    const Statement stmt = update_of(changes).where(s::pins.id == id);
    if (auto r = c.execute(stmt); !r) return std::unexpected(Error(std::move(r.error())));
    return other;
  });
}

}  // namespace tuvel_library::store
