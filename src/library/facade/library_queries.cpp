// The read operations of the library.

#include <algorithm>
#include <unordered_map>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "library/error/json_error.h"
#include "library/library.h"

namespace tuvel_library {

namespace {

// Cache key of the ids of the objects made local.
constexpr std::int16_t kLocalizedIds = 2;

// One answer per requested id, in request order, from the rows of one query. Each row answers
// once: an id asked for again gets none.
template <class T>
std::vector<std::optional<T>> one_per_id(std::span<const std::int64_t> ids, std::vector<T> rows) {
  // Keyed by id so that the order of the rows does not matter: ids {7, 9, 7} with rows 9 and 7
  // give {7, 9, none}. The rows are moved through the map, not copied.
  std::unordered_map<std::int64_t, T> by_id;
  by_id.reserve(rows.size());
  // If two rows carry the same id, the later one wins. std::move only passes a reference here, so
  // row.id can still be read in the same call.
  for (T& row : rows) by_id.insert_or_assign(row.id, std::move(row));
  std::vector<std::optional<T>> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) {
    // extract takes the node out, so its value can be moved and a repeated id finds nothing. An id
    // without a row still pushes an empty slot, which keeps out the same length as ids.
    auto node = by_id.extract(id);
    out.push_back(node ? std::optional<T>(std::move(node.mapped())) : std::nullopt);
  }
  return out;
}

// Descending: seq 1, 3, 2 becomes 3, 2, 1. std::sort is not stable, so boards with equal seq may
// come out in either order.
void sort_by_seq(std::vector<models::Board>& boards) {
  std::sort(boards.begin(), boards.end(),
            [](const models::Board& a, const models::Board& b) { return a.seq > b.seq; });
}

}  // namespace

Result<std::optional<models::Board>> Library::get_board(std::int64_t id) const {
  return db().get_board(id);
}

Result<std::vector<models::Board>> Library::get_boards() const {
  auto boards = db().get_boards();
  if (boards) sort_by_seq(*boards);
  return boards;
}

Result<std::vector<models::Board>> Library::get_collection_boards(
    std::int64_t collection_id) const {
  // Unlike in get_boards, the rows keep the order the database returns.
  return db().get_collection_boards(collection_id);
}

Result<std::vector<std::optional<models::Board>>> Library::get_boards_by_ids(
    std::span<const std::int64_t> ids) const {
  auto rows = db().get_boards_by_ids(ids);
  // A failed query fails the whole call; an id without a row is only an empty slot in the answer.
  if (!rows) return std::unexpected(std::move(rows.error()));
  return one_per_id(ids, std::move(*rows));
}

Result<std::optional<models::VBoard>> Library::get_vboard(std::int64_t id) const {
  return db().get_vboard(id);
}

Result<std::vector<models::VBoard>> Library::get_vboards() const { return db().get_vboards(); }

Result<std::optional<models::Collection>> Library::get_collection(std::int64_t id) const {
  return db().get_collection(id);
}

Result<std::vector<models::Collection>> Library::get_collections() const {
  return db().get_collections();
}

Result<std::optional<models::Pin>> Library::get_pin(std::int64_t id) const {
  return db().get_pin(id);
}

Result<std::optional<models::PinCell>> Library::get_pin_cell(std::int64_t id) const {
  auto pin = db().get_pin(id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin) return std::nullopt;
  return pin_to_cell(**pin);
}

Result<std::vector<std::optional<models::Pin>>> Library::get_pins_by_ids(
    std::span<const std::int64_t> ids) const {
  auto rows = db().get_pins_by_ids(ids);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return one_per_id(ids, std::move(*rows));
}

models::PinCell Library::pin_to_cell(const models::Pin& pin) const {
  return pin.as_cell(config().file_places());
}

// Takes the pins by value so that each can be moved into its cell; a caller that still needs its
// pins passes a copy.
std::vector<models::PinCell> Library::pin_to_cells(std::vector<models::Pin> pins) const {
  std::vector<models::PinCell> cells;
  cells.reserve(pins.size());
  // Read once before the loop, so that all cells of one list are built from the same places.
  const models::FilePlaces places = config().file_places();
  for (models::Pin& pin : pins) cells.push_back(std::move(pin).as_cell(places));
  return cells;
}

Result<std::vector<models::Pin>> Library::search_pins(const store::Query& query) const {
  return db().search_pins(query);
}

Result<std::vector<models::PinCell>> Library::db_search_pins(const store::Query& query) const {
  auto pins = db().search_cell_pins(query);
  if (!pins) return std::unexpected(std::move(pins.error()));
  return pin_to_cells(std::move(*pins));
}

Result<std::vector<std::int64_t>> Library::db_search_pin_ids(const store::Query& query,
                                                             std::int64_t lower,
                                                             std::int64_t upper) const {
  return db().search_pin_ids(query, lower, upper);
}

Result<std::vector<std::int64_t>> Library::index_search_pins(const store::Query& query) const {
  // Asks the context's indexing instead of the database, unlike db_search_pin_ids.
  return context_.indexing().search(query);
}

Result<std::int64_t> Library::count_pins(const store::Query& query) const {
  return db().count_pins(query);
}

Result<std::vector<store::Section>> Library::load_pin_sections(const store::Query& query) const {
  return db().load_pin_sections(query);
}

Result<std::vector<store::Segment>> Library::load_pin_segments(
    const store::Query& query, const store::Section& section) const {
  return db().load_pin_segments(query, section);
}

Result<std::vector<models::Tag>> Library::get_tags() const { return db().get_tags(); }

Result<std::optional<models::Tag>> Library::get_tag(std::string_view name) const {
  return db().get_tag(name);
}

Result<std::vector<std::int64_t>> Library::get_localized_ids() const {
  // The id cache holds several lists told apart by key: the hash-tree repair keeps its own under
  // key 1, so reads and deletes here must use kLocalizedIds.
  auto rows = db().get_id_cache(kLocalizedIds, -1);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::int64_t> ids;
  ids.reserve(rows->size());
  for (const models::IdCache& row : *rows) ids.push_back(row.obj_id);
  return ids;
}

Result<std::uint64_t> Library::delete_localized_id(std::int64_t id) const {
  return db().delete_id_cache(kLocalizedIds, id);
}

Result<std::optional<json::Value>> Library::read_json(std::string_view key) const {
  auto text = db().read_json(key);
  if (!text) return std::unexpected(std::move(text.error()));
  // An absent key gives an empty answer, while text that does not parse is an error, so a caller
  // can tell the two apart.
  if (!*text) return std::nullopt;
  auto value = json::parse(**text, json::ObjectModel::Document);
  if (!value) return std::unexpected(error::Error(std::move(value.error())));
  // Without the move the parsed value would be copied, since *value is an lvalue of another type
  // than the one returned.
  return std::move(*value);
}

Result<void> Library::write_json(std::string_view key, const json::Value& value) const {
  // Keys are written in the order the value holds them.
  return db().write_json(key, json::to_text(value, json::KeyOrder::AsStored));
}

}  // namespace tuvel_library
