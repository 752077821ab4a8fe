/*
 * Moves tags between database rows, JSON and debug text. The direct text forms all go through
 * Tag::write, so a single tag and a list element look the same, while to_json builds a value tree
 * for callers that need one. Reading goes through one reader table, whether it starts from text or
 * from a parsed value.
 */
#include "library/store/tag.h"

#include "base/json/engine.h"

#include "library/store/debug_form.h"
#include "library/store/record_json.h"

namespace tuvel_library::models {
namespace {

// The order of the fields is also the order of the values in the array form, so moving one changes
// which arrays are accepted.
constexpr auto kTagReader =
    json::record<Tag>("struct Tag", json::field("name", &Tag::name, json::text),
                      json::field("pinyin", &Tag::pinyin, json::text),
                      json::field("category", &Tag::category, json::text),
                      json::field("pin_count", &Tag::pin_count, json::i32))
        .with_array_form();

}  // namespace

Tag Tag::from_row(store::Row& r) {
  // Braces guarantee evaluation from left to right, so each next() call meets its own column. The
  // first three are all strings, and swapping them would compile without complaint.
  return Tag{r.next<std::string>(), r.next<std::string>(), r.next<std::string>(),
             r.next<std::int32_t>()};
}

void Tag::write(json::Writer& out) const {
  out.begin_object();
  out.key("name").string(name);
  out.key("pinyin").string(pinyin);
  out.key("category").string(category);
  out.key("pin_count").number(pin_count);
  out.end_object();
}

std::string Tag::to_json_text() const {
  std::string text;
  json::Writer out(text);
  write(out);
  return text;
}

std::string tags_to_json_text(std::span<const Tag> tags) {
  std::string text;
  json::Writer out(text);
  out.begin_array();
  // All tags share one writer, which appends them to the same text.
  for (const Tag& tag : tags) tag.write(out);
  out.end_array();
  return text;
}

json::Value Tag::to_json() const {
  json::Object o;
  o.reserve(4);
  o.emplace_back("name", name);
  o.emplace_back("pinyin", pinyin);
  o.emplace_back("category", category);
  o.emplace_back("pin_count", pin_count);
  return json::Value(std::move(o));
}

json::Result<Tag> Tag::deserialize(json::Value&& value) {
  return kTagReader.read(std::move(value));
}

json::Result<Tag> Tag::from_json_text(std::string_view text) { return read_json_text<Tag>(text); }

std::string Tag::debug() const {
  return DebugForm("Tag")
      .field("name", name)
      .field("pinyin", pinyin)
      .field("category", category)
      .field("pin_count", pin_count)
      .finish();
}

}  // namespace tuvel_library::models
