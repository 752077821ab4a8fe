/*
 * Moves virtual boards and their memberships between database rows, JSON and debug text. Rows are
 * read column by column in sequence, while JSON goes through a record reader that ties each key to
 * a member and a value reader. Field order carries meaning in both: it is the column order of a
 * row and the element order of the array form. A new field of a board therefore has to take the
 * same place in the struct, the row reader and the JSON reader.
 */
#include "library/store/vboard.h"

#include "library/store/debug_form.h"
#include "library/store/id_forms.h"
#include "library/store/record_json.h"
#include "library/store/record_values.h"

namespace tuvel_library::models {

namespace {

// A compile-time constant, which works because no field here has a default that depends on the
// moment of reading. The order of the fields is also the order of the array form: id, board_id,
// added_at.
constexpr auto kVBoardPinReader =
    json::record<VBoardPin>("struct VBoardPin", json::field("id", &VBoardPin::id, json::id),
                            json::field("board_id", &VBoardPin::board_id, json::id),
                            json::field("added_at", &VBoardPin::added_at, kTimestampReader))
        .with_array_form();

}  // namespace

// A braced initializer evaluates its elements left to right, so the nine reads consume the columns
// in order; ordinary call arguments would give no such guarantee. The three timestamps share one
// type, so swapping two of them would still compile and silently exchange their values.
VBoard VBoard::from_row(store::Row& r) {
  return VBoard{r.next<std::int64_t>(),
                r.next<std::optional<std::int64_t>>(),
                r.next<std::string>(),
                r.next<std::string>(),
                r.next<std::optional<std::string>>(),
                r.next<Timestamp>(),
                r.next<Timestamp>(),
                r.next<Timestamp>(),
                r.next<std::int32_t>()};
}

json::Value VBoard::to_json() const {
  json::Object o;
  o.reserve(9);
  // Written as text because an id may exceed 2^53, past which a JSON consumer that keeps numbers
  // as doubles rounds: 9007199254740993 would arrive as 9007199254740992.
  o.emplace_back("id", i64_as_str(id));
  o.emplace_back("remote_id", opt_i64_as_str(remote_id));
  o.emplace_back("title", title);
  o.emplace_back("title_pinyin", title_pinyin);
  o.emplace_back("description", opt_text_value(description));
  o.emplace_back("created_at", datetime_text::write(created_at));
  o.emplace_back("updated_at", datetime_text::write(updated_at));
  o.emplace_back("used_at", datetime_text::write(used_at));
  o.emplace_back("pin_count", pin_count);
  return json::Value(std::move(o));
}

json::Result<VBoard> VBoard::deserialize(json::Value&& value) {
  // Built per read: an absent `used_at` is the time of the read.
  const auto reader =
      json::record<VBoard>(
          "struct VBoard", json::field("id", &VBoard::id, json::id),
          json::field("remote_id", &VBoard::remote_id, json::opt_id),
          json::field("title", &VBoard::title, json::text),
          json::field("title_pinyin", &VBoard::title_pinyin, json::text),
          json::optional_field("description", &VBoard::description, json::text),
          json::field("created_at", &VBoard::created_at, kTimestampReader),
          json::field("updated_at", &VBoard::updated_at, kTimestampReader),
          json::defaulted_field("used_at", &VBoard::used_at, kTimestampReader, default_datetime()),
          json::field("pin_count", &VBoard::pin_count, json::i32))
          .with_array_form();
  return reader.read(std::move(value));
}

json::Result<VBoard> VBoard::from_json_text(std::string_view text) {
  return read_json_text<VBoard>(text);
}

std::string VBoard::debug() const {
  return DebugForm("VBoard")
      .field("id", id)
      .field("remote_id", remote_id)
      .field("title", title)
      .field("title_pinyin", title_pinyin)
      .field("description", description)
      .field("created_at", created_at)
      .field("updated_at", updated_at)
      .field("used_at", used_at)
      .field("pin_count", pin_count)
      .finish();
}

json::Result<VBoardPin> VBoardPin::deserialize(json::Value&& value) {
  return kVBoardPinReader.read(std::move(value));
}

json::Result<VBoardPin> VBoardPin::from_json_text(std::string_view text) {
  return read_json_text<VBoardPin>(text);
}

std::string VBoardPin::debug() const {
  return DebugForm("VBoardPin")
      .field("id", id)
      .field("board_id", board_id)
      .field("added_at", added_at)
      .finish();
}

}  // namespace tuvel_library::models
