/*
 * Converts a board between a database row, a JSON value and a debug text. Rows are read by
 * position; JSON is written by name and read back by name or by position. One column order runs
 * through all of these, so a new column takes the same place in the struct, the row reader, the
 * JSON writer and reader and the debug text. The cover list stays a single text in the record and
 * is split when asked for.
 */
#include "library/store/board.h"

#include <algorithm>

#include "library/store/debug_form.h"
#include "library/store/id_forms.h"
#include "library/store/record_json.h"
#include "library/store/record_values.h"

namespace tuvel_library::models {

std::vector<std::int64_t> Board::get_covers() const {
  std::vector<std::int64_t> out;
  std::string_view rest = covers;
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a further comma `substr(0, npos)` takes all that is left, so the last piece needs no
    // case of its own. "12,x,7" is cut into 12, x and 7 and gives {12, 7}.
    if (auto id = json::parse_i64(rest.substr(0, comma))) out.push_back(*id);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Takes a local pin id, not the remote kind held in `cover_id`. Whole ids are compared, so 2 isn't
// found in "12,25". The text is split again on each call; to test many pins, call get_covers once.
bool Board::is_cover(std::int64_t pin_id) const {
  const auto ids = get_covers();
  return std::find(ids.begin(), ids.end(), pin_id) != ids.end();
}

Board Board::from_row(store::Row& r) {
  // Braces evaluate their items left to right, which parentheses would not promise, and each
  // `next` takes the following column. The order must match both the table and the struct:
  // swapping two neighbours of one type, such as `is_private` and `is_local`, still compiles and
  // mixes up their values.
  return Board{r.next<std::int64_t>(),
               r.next<std::optional<std::int64_t>>(),
               r.next<std::int64_t>(),
               r.next<std::string>(),
               r.next<std::string>(),
               r.next<std::optional<std::string>>(),
               r.next<std::optional<std::string>>(),
               r.next<Timestamp>(),
               r.next<Timestamp>(),
               r.next<Timestamp>(),
               r.next<std::int32_t>(),
               r.next<std::int16_t>(),
               r.next<std::int16_t>(),
               r.next<std::int16_t>(),
               r.next<std::optional<std::int64_t>>(),
               r.next<std::string>(),
               r.next<std::int32_t>(),
               r.next<std::int32_t>()};
}

json::Value Board::to_json() const {
  json::Object o;
  o.reserve(18);
  o.emplace_back("id", i64_as_str(id));
  o.emplace_back("remote_id", opt_i64_as_str(remote_id));
  o.emplace_back("collection_id", i64_as_str(collection_id));
  o.emplace_back("title", title);
  o.emplace_back("title_pinyin", title_pinyin);
  o.emplace_back("description", opt_text_value(description));
  o.emplace_back("category_id", opt_text_value(category_id));
  o.emplace_back("created_at", datetime_text::write(created_at));
  o.emplace_back("updated_at", datetime_text::write(updated_at));
  o.emplace_back("used_at", datetime_text::write(used_at));
  o.emplace_back("pin_count", pin_count);
  o.emplace_back("is_private", is_private);
  o.emplace_back("is_local", is_local);
  o.emplace_back("fetch_master", fetch_master);
  // A remote id, while `covers` below goes out as the stored text of local ids, so the two can't
  // be matched directly.
  o.emplace_back("cover_id", opt_i64_as_str(cover_id));
  o.emplace_back("covers", covers);
  o.emplace_back("seq", seq);
  o.emplace_back("collection_seq", collection_seq);
  return json::Value(std::move(o));
}

// The order of the fields here is also the order of the array form, so moving one changes which
// array item it reads. `remote_id` and `cover_id` may hold no id, but their keys must be present.
json::Result<Board> Board::deserialize(json::Value&& value) {
  // Built per read: an absent `used_at` is the time of the read.
  const auto reader =
      json::record<Board>(
          "struct Board", json::field("id", &Board::id, json::id),
          json::field("remote_id", &Board::remote_id, json::opt_id),
          json::field("collection_id", &Board::collection_id, json::id),
          json::field("title", &Board::title, json::text),
          json::field("title_pinyin", &Board::title_pinyin, json::text),
          json::optional_field("description", &Board::description, json::text),
          json::optional_field("category_id", &Board::category_id, json::text),
          json::field("created_at", &Board::created_at, kTimestampReader),
          json::field("updated_at", &Board::updated_at, kTimestampReader),
          json::defaulted_field("used_at", &Board::used_at, kTimestampReader, default_datetime()),
          json::field("pin_count", &Board::pin_count, json::i32),
          json::field("is_private", &Board::is_private, json::i16),
          json::field("is_local", &Board::is_local, json::i16),
          json::field("fetch_master", &Board::fetch_master, json::i16),
          json::field("cover_id", &Board::cover_id, json::opt_id),
          json::field("covers", &Board::covers, json::text),
          json::field("seq", &Board::seq, json::i32),
          json::field("collection_seq", &Board::collection_seq, json::i32))
          .with_array_form();
  return reader.read(std::move(value));
}

json::Result<Board> Board::from_json_text(std::string_view text) {
  return read_json_text<Board>(text);
}

std::string Board::debug() const {
  return DebugForm("Board")
      .field("id", id)
      .field("remote_id", remote_id)
      .field("collection_id", collection_id)
      .field("title", title)
      .field("title_pinyin", title_pinyin)
      .field("description", description)
      .field("category_id", category_id)
      .field("created_at", created_at)
      .field("updated_at", updated_at)
      .field("used_at", used_at)
      .field("pin_count", pin_count)
      .field("is_private", is_private)
      .field("is_local", is_local)
      .field("fetch_master", fetch_master)
      .field("cover_id", cover_id)
      .field("covers", covers)
      .field("seq", seq)
      .field("collection_seq", collection_seq)
      .finish();
}

}  // namespace tuvel_library::models
