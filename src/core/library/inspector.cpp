/*
 * Turns selected records into the JSON that the side panel reads, and writes it as a state change.
 * The sync functions that take ids read the records, drop the gaps and pass the rest to the
 * matching inspect function, which picks a shape by how many there are. For several records, each
 * shared field is reduced to one value or null, while the id comes from the last record. The
 * inspect functions touch no state themselves; the write goes through sync.
 */
#include "core/library/inspector.h"

#include <string>
#include <vector>

#include "core/event_context.h"
#include "library/library.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::library::inspector {

namespace state_paths = tuvel_library::state_paths;
namespace {

using tuvel_library::Change;

// Text keeps all 64 bits: a reader that holds numbers as doubles would round ids above 2^53.
json::Value id_text(std::int64_t id) { return json::Value(std::to_string(id)); }

// An absent value becomes null, so the key stays in the object either way.
template <class T>
json::Value opt(const std::optional<T>& value) {
  if (!value) return nullptr;
  return json::Value(*value);
}

json::Value opt_id(const std::optional<std::int64_t>& id) {
  return id ? id_text(*id) : json::Value(nullptr);
}

// No tags give an empty array, which differs from the null that several_pins writes when the tags
// are not the same.
json::Value tags_of(const Pin& pin) {
  json::Array tags;
  for (auto& tag : pin.get_tags()) tags.push_back(std::move(tag));
  return tags;
}

// The value every record holds, when it is the same in all (absent in all counts as the same).
template <class R, class F>
auto common(std::span<const R> records, F field) {
  // The span must not be empty, since back() is read first. For a field that is itself optional
  // the result is nested: the outer one is empty when the records differ, the inner one when all
  // of them lack the value. Boards {7, 7} give 7, {7, none} give an empty outer optional, and
  // {none, none} give an outer one holding an empty inner one.
  const auto& last = field(records.back());
  for (const auto& record : records) {
    if (!(field(record) == last)) return std::optional<std::decay_t<decltype(last)>>{};
  }
  return std::optional<std::decay_t<decltype(last)>>{last};
}

// The count is passed separately because for an exclusion the ids are the ones left out, so their
// number says nothing about how many are selected.
json::Value selection(std::uint64_t count, json::Array ids, const char* key) {
  json::Object out;
  out.emplace_back("count", count);
  out.emplace_back(key, std::move(ids));
  return out;
}

json::Value one_pin(const Pin& pin) {
  json::Object p;
  p.emplace_back("board_id", opt_id(pin.board_id));
  // Stays null unless the pin has a palette, which tells a pin without one from a pin whose colour
  // list is empty.
  p.emplace_back("colors", nullptr);
  if (pin.img_palette) {
    json::Array colors;
    for (auto& color : pin.get_hex_colors()) colors.push_back(std::move(color));
    p.set("colors", std::move(colors));
  }
  p.emplace_back("created_at", pin.created_at.unix_seconds());
  p.emplace_back("description", opt(pin.raw_text));
  p.emplace_back("file_key", opt(pin.file_key));
  p.emplace_back("file_length", pin.file_length);
  p.emplace_back("id", id_text(pin.id));
  p.emplace_back("img_height", pin.img_height);
  p.emplace_back("img_type", pin.img_type);
  p.emplace_back("img_width", pin.img_width);
  p.emplace_back("link", opt(pin.link));
  p.emplace_back("status", pin.status.to_json());
  p.emplace_back("tags", tags_of(pin));
  json::Array ids;
  ids.push_back(id_text(pin.id));
  json::Object out;
  out.emplace_back("pin", std::move(p));
  out.emplace_back("selection", selection(1, std::move(ids), "inclusion"));
  out.emplace_back("type", "pin");
  return out;
}

json::Value several_pins(std::span<const Pin> pins) {
  // Needs at least one pin; inspect_pins calls this with two or more. The last pin stands for the
  // selection where no common value is sought.
  const Pin& last = pins.back();
  json::Array ids;
  // Each length is a signed 32-bit quantity; the total is summed wide so it cannot wrap.
  std::int64_t file_length = 0;
  for (const auto& pin : pins) {
    ids.push_back(id_text(pin.id));
    file_length += pin.file_length;
  }
  // The lambdas return references, so comparing the texts and tags of many pins copies none of
  // them; only the value finally returned by common is copied.
  const auto board_id = common(pins, [](const Pin& p) -> const auto& { return p.board_id; });
  const auto raw_text = common(pins, [](const Pin& p) -> const auto& { return p.raw_text; });
  const auto link = common(pins, [](const Pin& p) -> const auto& { return p.link; });
  const auto tags = common(pins, [](const Pin& p) -> const auto& { return p.tags; });
  json::Object p;
  // Null covers two cases here, pins on different boards and pins that are all on none.
  // Description and link fold the same way.
  p.emplace_back("board_id", board_id ? opt_id(*board_id) : json::Value(nullptr));
  p.emplace_back("description", raw_text ? opt(*raw_text) : json::Value(nullptr));
  p.emplace_back("file_key", opt(last.file_key));
  p.emplace_back("file_length", file_length);
  p.emplace_back("id", id_text(last.id));
  p.emplace_back("img_height", last.img_height);
  p.emplace_back("img_width", last.img_width);
  p.emplace_back("link", link ? opt(*link) : json::Value(nullptr));
  p.emplace_back("status", last.status.to_json());
  // The stored tag fields were compared as a whole and found equal, so the last pin's tags speak
  // for all.
  p.emplace_back("tags", tags ? tags_of(last) : json::Value(nullptr));
  json::Object out;
  out.emplace_back("pin", std::move(p));
  out.emplace_back("selection", selection(pins.size(), std::move(ids), "inclusion"));
  out.emplace_back("type", "pins");
  return out;
}

json::Object board_fields(const Board& board) {
  json::Object b;
  b.emplace_back("collection_id", id_text(board.collection_id));
  b.emplace_back("created_at", board.created_at.unix_seconds());
  b.emplace_back("description", opt(board.description));
  b.emplace_back("fetch_master", board.fetch_master);
  b.emplace_back("id", id_text(board.id));
  b.emplace_back("is_local", board.is_local);
  b.emplace_back("is_private", board.is_private);
  b.emplace_back("pin_count", board.pin_count);
  b.emplace_back("title", board.title);
  return b;
}

}  // namespace

void sync(EventContext& ctx, json::Value value) {
  ctx.swap(Change{Change::Assoc{std::string(state_paths::kInspector), std::move(value)}});
}

void sync_pins(EventContext& ctx, std::span<const std::int64_t> ids) {
  auto read = ctx.lib().get_pins_by_ids(ids);
  if (!read) return;
  std::vector<Pin> pins;
  pins.reserve(read->size());
  for (auto& pin : *read) {
    if (pin) pins.push_back(std::move(*pin));
  }
  // When every id was dropped the list is empty and {} is written, so the panel does not keep
  // showing an earlier selection.
  sync(ctx, inspect_pins(pins));
}

void sync_boards(EventContext& ctx, std::span<const std::int64_t> ids) {
  auto read = ctx.lib().get_boards_by_ids(ids);
  if (!read) return;
  std::vector<Board> boards;
  boards.reserve(read->size());
  for (auto& board : *read) {
    // Moves the record out of the read result; the boards keep the order in which the lookup gave
    // them.
    if (board) boards.push_back(std::move(*board));
  }
  sync(ctx, inspect_boards(boards));
}

json::Value inspect_pins(std::span<const Pin> pins) {
  if (pins.empty()) return json::Object{};
  // A single pin gets the fuller form, with its colours, creation time and image type, which the
  // form for several pins leaves out.
  if (pins.size() == 1) return one_pin(pins.front());
  return several_pins(pins);
}

json::Value inspect_all_pins(const PinCell& cell, std::optional<std::int64_t> board_id,
                             const std::unordered_set<std::int64_t>& excluded,
                             std::uint64_t count) {
  json::Array left_out;
  // The set is unordered, so the order of these ids is unspecified.
  for (const auto id : excluded) left_out.push_back(id);
  json::Object p;
  p.emplace_back("board_id", board_id ? json::Value(*board_id) : json::Value(nullptr));
  // Only one cell of the list is at hand, so nothing is known about common texts or tags:
  // description and link are empty strings and the tags an empty array, where several_pins would
  // write null for differing values.
  p.emplace_back("description", "");
  p.emplace_back("file_key", opt(cell.file_key));
  p.emplace_back("id", id_text(cell.id));
  p.emplace_back("img_height", cell.img_height);
  p.emplace_back("img_width", cell.img_width);
  p.emplace_back("link", "");
  p.emplace_back("status", cell.status.to_json());
  p.emplace_back("tags", json::Array{});
  json::Object out;
  out.emplace_back("pin", std::move(p));
  // The count is written as the caller gave it; the excluded ids are not subtracted here.
  out.emplace_back("selection", selection(count, std::move(left_out), "exclusion"));
  out.emplace_back("type", "pins");
  return out;
}

json::Value inspect_board(const Board& board) {
  // Carries no selection; inspect_boards adds one when this serves as its single-board form.
  json::Object out;
  out.emplace_back("board", board_fields(board));
  out.emplace_back("type", "board");
  return out;
}

json::Value inspect_boards(std::span<const Board> boards) {
  if (boards.empty()) return json::Object{};
  if (boards.size() == 1) {
    json::Value out = inspect_board(boards.front());
    json::Array ids;
    ids.push_back(id_text(boards.front().id));
    // if_object() is dereferenced unchecked, which holds because inspect_board returns an object.
    out.if_object()->emplace_back("selection", selection(1, std::move(ids), "inclusion"));
    return out;
  }
  json::Array ids;
  for (const auto& board : boards) ids.push_back(id_text(board.id));
  // A plain field gives a single optional, empty when the boards differ. The description is
  // optional itself, so it comes back nested and is unwrapped through opt below.
  const auto collection_id =
      common(boards, [](const Board& b) -> const auto& { return b.collection_id; });
  const auto title = common(boards, [](const Board& b) -> const auto& { return b.title; });
  const auto description =
      common(boards, [](const Board& b) -> const auto& { return b.description; });
  json::Object b;
  b.emplace_back("collection_id",
                 collection_id ? id_text(*collection_id) : json::Value(nullptr));
  b.emplace_back("description", description ? opt(*description) : json::Value(nullptr));
  // The last board supplies the id, while the selection lists all of them.
  b.emplace_back("id", id_text(boards.back().id));
  b.emplace_back("title", title ? json::Value(*title) : json::Value(nullptr));
  json::Object out;
  out.emplace_back("board", std::move(b));
  out.emplace_back("selection", selection(boards.size(), std::move(ids), "inclusion"));
  out.emplace_back("type", "boards");
  return out;
}

json::Value inspect_collection(const Collection& collection) {
  json::Object c;
  c.emplace_back("created_at", collection.created_at.unix_seconds());
  c.emplace_back("description", opt(collection.description));
  c.emplace_back("id", id_text(collection.id));
  c.emplace_back("title", collection.title);
  json::Object out;
  out.emplace_back("collection", std::move(c));
  out.emplace_back("type", "collection");
  return out;
}

}  // namespace tuvel_core::library::inspector
