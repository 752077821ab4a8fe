/*
 * Converts a collection between a database row, a JSON value and a debug text, in the same way as
 * the board record. The row reader and the array form of the JSON go by position, the object form
 * by name. A column added to the struct therefore needs the same place in each conversion.
 */
#include "library/store/collection.h"

#include "library/store/debug_form.h"
#include "library/store/id_forms.h"
#include "library/store/record_json.h"
#include "library/store/record_values.h"

namespace tuvel_library::models {

namespace {

// Built at compile time and shared by all reads, as no default here depends on the time of the
// read. `is_local` has to stay last: an array of nine values ends just before it and leaves it 0.
constexpr auto kCollectionReader =
    json::record<Collection>(
        "struct Collection", json::field("id", &Collection::id, json::id),
        json::field("remote_id", &Collection::remote_id, json::opt_id),
        json::field("title", &Collection::title, json::text),
        json::field("title_pinyin", &Collection::title_pinyin, json::text),
        json::optional_field("description", &Collection::description, json::text),
        json::field("created_at", &Collection::created_at, kTimestampReader),
        json::field("updated_at", &Collection::updated_at, kTimestampReader),
        json::field("seq", &Collection::seq, json::i32),
        json::field("expanded", &Collection::expanded, json::i16),
        json::defaulted_field("is_local", &Collection::is_local, json::i16))
        .with_array_form();

}  // namespace

Collection Collection::from_row(store::Row& r) {
  // The braces fix the order of the `next` calls, first column first. `expanded` and `is_local`
  // share a type, so exchanging them would compile and swap their values.
  return Collection{r.next<std::int64_t>(),
                    r.next<std::optional<std::int64_t>>(),
                    r.next<std::string>(),
                    r.next<std::string>(),
                    r.next<std::optional<std::string>>(),
                    r.next<Timestamp>(),
                    r.next<Timestamp>(),
                    r.next<std::int32_t>(),
                    r.next<std::int16_t>(),
                    r.next<std::int16_t>()};
}

json::Value Collection::to_json() const {
  json::Object o;
  o.reserve(10);
  o.emplace_back("id", i64_as_str(id));
  o.emplace_back("remote_id", opt_i64_as_str(remote_id));
  o.emplace_back("title", title);
  o.emplace_back("title_pinyin", title_pinyin);
  o.emplace_back("description", opt_text_value(description));
  o.emplace_back("created_at", datetime_text::write(created_at));
  o.emplace_back("updated_at", datetime_text::write(updated_at));
  o.emplace_back("seq", seq);
  o.emplace_back("expanded", expanded);
  o.emplace_back("is_local", is_local);
  // Moves the filled object into the value, so the ten members aren't copied again.
  return json::Value(std::move(o));
}

json::Result<Collection> Collection::deserialize(json::Value&& value) {
  return kCollectionReader.read(std::move(value));
}

json::Result<Collection> Collection::from_json_text(std::string_view text) {
  return read_json_text<Collection>(text);
}

std::string Collection::debug() const {
  return DebugForm("Collection")
      .field("id", id)
      .field("remote_id", remote_id)
      .field("title", title)
      .field("title_pinyin", title_pinyin)
      .field("description", description)
      .field("created_at", created_at)
      .field("updated_at", updated_at)
      .field("seq", seq)
      .field("expanded", expanded)
      .field("is_local", is_local)
      .finish();
}

}  // namespace tuvel_library::models
