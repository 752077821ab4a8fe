// Collection access: reads by id, service id and board, creation, updates, and deletion that
// leaves the collection's boards in no collection.

#include "base/log.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"
#include "library/util/pinyin.h"
#include "library/util/time.h"

namespace tuvel_library::store {

namespace {

// Reads, writes and deletes rows of the collections table, each call building one or more
// statements and running them on a connection the Database lends to a lambda. Reads turn rows into
// models with Collection::from_row, and an absent row is an empty optional, not an error. The
// update overloads differ only in the columns they set, then share one helper that adds the id
// condition and reports the rows changed. Creation and deletion take several steps that must see
// the same data, so each keeps a single connection, and deletion an immediate transaction, from
// its first read to its last.
constexpr std::string_view kLogTarget = "tuvel_library::database";

namespace s = schema;
using error::Error;
using models::Board;
using models::Collection;

// Selects every column, as Collection::from_row reads whole rows; the callers add their own
// condition and limit.
Select select_collections() { return select(s::collections.all()).from(s::collections); }

// Takes the Update half built, with its columns set but no condition. The result is the number of
// rows changed, so an id that no collection has gives 0 rather than an error.
std::expected<std::uint64_t, Error> update_one_collection(const Database& db, Update& update,
                                                          std::int64_t id) {
  // Without this condition the update would rewrite every collection in the table.
  const Statement stmt = update.where(s::collections.id == id);
  return db.with_conn([&](Connection& c) { return c.execute(stmt); });
}

}  // namespace

// For callers that already hold a connection: create_collection reads its new row back with it,
// and delete_collection reads the row inside its transaction.
std::expected<std::optional<Collection>, Error> Database::get_collection_with_conn(
    Connection& conn, std::int64_t id) {
  return conn.query_first(select_collections().where(s::collections.id == id).limit(1),
                          Collection::from_row);
}

std::expected<std::optional<Collection>, Error> Database::get_collection(std::int64_t id) const {
  return with_reader([&](Connection& c) { return get_collection_with_conn(c, id); });
}

// An unknown service id gives an empty optional; the limit of 1 ends the search at the first
// match.
std::expected<std::optional<Collection>, Error> Database::get_collection_by_remote_id(
    std::int64_t remote_id) const {
  const Statement stmt = select_collections().where(s::collections.remote_id == remote_id).limit(1);
  return with_conn([&](Connection& c) { return c.query_first(stmt, Collection::from_row); });
}

// Follows the board to its collection with two lookups on one connection. Three cases end in an
// empty optional: no such board, a board in no collection, and a board whose collection_id names
// no stored collection. Only a failed query gives an error.
std::expected<std::optional<Collection>, Error> Database::get_collection_by_board_id(
    std::int64_t board_id) const {
  return with_conn([&](Connection& c) -> std::expected<std::optional<Collection>, Error> {
    auto board = get_board_with_conn(c, board_id);
    if (!board) return std::unexpected(std::move(board.error()));
    if (!*board || (*board)->collection_id == Board::kNoCollection) return std::nullopt;
    return get_collection_with_conn(c, (*board)->collection_id);
  });
}

std::expected<std::vector<Collection>, Error> Database::get_collections() const {
  // No order is asked for, so a caller that shows the collections by seq has to sort them itself.
  const Statement stmt = select_collections();
  return with_conn([&](Connection& c) { return c.query(stmt, Collection::from_row); });
}

// Stores a new collection and returns it as the database holds it. With no seq given it goes last:
// its order number is one above the highest stored.
std::expected<Collection, Error> Database::create_collection(
    std::string_view title, std::string_view description, std::optional<std::int32_t> seq,
    std::optional<std::int64_t> remote_id, std::optional<models::Timestamp> updated_at) const {
  // The id is drawn before the connection is taken, so a failure here ends the call with nothing
  // written.
  auto id = next_id();
  if (!id) return std::unexpected(std::move(id.error()));
  const std::string title_pinyin = util::append_pinyin(title);
  // One lock across the order read, the insert and the read-back, so that two collections made
  // at once never draw the same order number.
  return with_conn([&](Connection& c) -> std::expected<Collection, Error> {
    std::int32_t order = 0;
    if (seq) {
      order = *seq;
    } else {
      // MAX over an empty table still gives one row, holding NULL. The outer optional therefore
      // says whether a row came and the inner one whether it held a number, and value_or folds
      // both into one.
      auto max = c.query_first(select({max_of(s::collections.seq)}).from(s::collections).limit(1),
                               [](Row& r) { return r.next<std::optional<std::int32_t>>(); });
      if (!max) return std::unexpected(Error(std::move(max.error())));
      const std::optional<std::int32_t> highest = max->value_or(std::nullopt);
      // With stored order numbers 1, 2 and 4 the new one is 5, as gaps are not filled; with no
      // collections it is 1.
      order = highest ? *highest + 1 : 1;
    }
    const Statement insert =
        insert_into(s::collections)
            .values({s::collections.id.set(*id), s::collections.remote_id.set(remote_id),
                     s::collections.title.set(title), s::collections.title_pinyin.set(title_pinyin),
                     s::collections.description.set(description), s::collections.seq.set(order),
                     s::collections.updated_at.set_if(updated_at)});
    if (auto r = c.execute(insert); !r) return std::unexpected(Error(std::move(r.error())));
    // Reading the row back gives the caller the values of columns the insert did not name, such as
    // expanded.
    auto stored = get_collection_with_conn(c, *id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::unexpected(Error(SqlError::not_found()));
    return std::move(**stored);
  });
}

// The pinyin comes ready made in the changes; unlike create_collection, nothing here derives it
// from the title, so the caller must keep the two in step.
std::expected<std::uint64_t, Error> Database::update_collection(
    std::int64_t id, const models::UpdateCollectionTitle& changes) const {
  Update update = store::update(s::collections)
                      .set({s::collections.title.set(changes.title),
                            s::collections.title_pinyin.set(changes.title_pinyin),
                            s::collections.updated_at.set(changes.updated_at)});
  return update_one_collection(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_collection(
    std::int64_t id, const models::UpdateCollectionDescription& changes) const {
  Update update = store::update(s::collections)
                      .set({s::collections.description.set(changes.description),
                            s::collections.updated_at.set(changes.updated_at)});
  return update_one_collection(*this, update, id);
}

// Sets expanded alone and leaves updated_at as it was, so opening or closing a collection does not
// count as an edit of it.
std::expected<std::uint64_t, Error> Database::update_collection(
    std::int64_t id, const models::UpdateCollectionState& changes) const {
  Update update = store::update(s::collections).set(s::collections.expanded.set(changes.expanded));
  return update_one_collection(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_collection(
    std::int64_t id, const models::UpdateCollection& changes) const {
  Update update = store::update(s::collections)
                      .set({s::collections.title.set(changes.title),
                            s::collections.description.set(changes.description),
                            s::collections.seq.set(changes.seq),
                            s::collections.updated_at.set(changes.updated_at)});
  return update_one_collection(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::update_collection(
    std::int64_t id, const models::UpdateCollectionRemoteId& changes) const {
  Update update =
      store::update(s::collections).set(s::collections.remote_id.set_if(changes.remote_id));
  return update_one_collection(*this, update, id);
}

std::expected<std::uint64_t, Error> Database::localize_collection(std::int64_t id,
                                                                  bool local) const {
  Update update = store::update(s::collections)
                      .set(s::collections.is_local.set(static_cast<std::int16_t>(local ? 1 : 0)));
  return update_one_collection(*this, update, id);
}

// Returns the collection as it was before the deletion, or an empty optional when there was none.
// Both statements run in one immediate transaction, so no other writer can put a board into the
// collection between them.
std::expected<std::optional<Collection>, Error> Database::delete_collection(std::int64_t id) const {
  return immediate_transaction(
      [&](Connection& c) -> std::expected<std::optional<Collection>, Error> {
        auto collection = get_collection_with_conn(c, id);
        // Covers both a failed read and a missing row; in either case no board is touched.
        if (!collection || !*collection) return collection;
        if (auto r = c.execute(delete_from(s::collections).where(s::collections.id == id)); !r) {
          return std::unexpected(Error(std::move(r.error())));
        }
        // The boards stay, in no collection, each with its old collection_seq.
        const Statement release = store::update(s::boards)
                                      .set({s::boards.collection_id.set(Board::kNoCollection),
                                            s::boards.updated_at.set(util::current_time())})
                                      .where(s::boards.collection_id == id);
        // The level is checked first so that the statement's text is only put together when it
        // will be logged.
        if (tuvel_base::log::enabled(tuvel_base::log::Level::Debug, kLogTarget)) {
          LOG_DEBUG("SQL> {}", release.debug());
        }
        if (auto r = c.execute(release); !r) return std::unexpected(Error(std::move(r.error())));
        return collection;
      });
}

}  // namespace tuvel_library::store
