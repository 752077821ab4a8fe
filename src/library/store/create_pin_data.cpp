/*
 * Turns a pin-creation request into JSON, back from JSON and into a one-line debug text. Reading
 * goes through one declarative record table, while to_json and to_string name the fields by hand,
 * so a new field has to be added in all three places or it is lost on one of the paths. Both
 * outputs keep an absent optional apart from an empty one.
 */
#include "library/store/create_pin_data.h"

#include "base/json/engine.h"

#include <fmt/format.h>

#include <string_view>

#include "library/store/id_forms.h"

namespace tuvel_library::models {
namespace {

// Entry order is also the position in the array form: board_id sits at 0 and path at 1, so
// inserting or moving an entry changes what existing arrays mean.
constexpr auto kCreatePinDataReader =
    json::record<CreatePinData>(
        "struct CreatePinData",
        json::defaulted_field("board_id", &CreatePinData::board_id, json::opt_id),
        json::field("path", &CreatePinData::path, json::text),
        json::defaulted_field("url", &CreatePinData::url, json::nullable(json::text)),
        json::defaulted_field("text", &CreatePinData::text, json::nullable(json::text)),
        json::defaulted_field("tags", &CreatePinData::tags, json::nullable(json::text_list)),
        json::defaulted_field("file_length", &CreatePinData::file_length, json::u64),
        json::defaulted_field("width", &CreatePinData::width, json::u64),
        json::defaulted_field("height", &CreatePinData::height, json::u64),
        json::defaulted_field("force", &CreatePinData::force, json::boolean))
        .with_array_form();

json::Value opt_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The quotes keep a present text apart from an absent one: the text None prints as Some("None"), a
// missing one as None.
std::string debug_opt_text(const std::optional<std::string>& text) {
  return text ? fmt::format("Some({})", json::debug_quoted(*text)) : std::string("None");
}

}  // namespace

CreatePinData CreatePinData::from_path(std::string path, std::optional<std::int64_t> board_id) {
  CreatePinData data;
  data.board_id = board_id;
  data.path = std::move(path);
  return data;
}

bool CreatePinData::is_remote() const {
  const std::string_view p = path;
  return p.starts_with("http://") || p.starts_with("https://");
}

json::Result<CreatePinData> CreatePinData::deserialize(json::Value&& value) {
  return kCreatePinDataReader.read(std::move(value));
}

json::Value CreatePinData::to_json() const {
  json::Object out;
  out.set("board_id", opt_i64_as_str(board_id));
  out.set("path", path);
  out.set("url", opt_text(url));
  out.set("text", opt_text(text));
  // An empty list is written as [] and stays distinct from null, which stands for no tags given.
  if (tags) {
    json::Array list;
    list.reserve(tags->size());
    for (const std::string& tag : *tags) list.emplace_back(tag);
    out.set("tags", json::Value(std::move(list)));
  } else {
    out.set("tags", json::Value());
  }
  out.set("file_length", file_length);
  out.set("width", width);
  out.set("height", height);
  out.set("force", force);
  return json::Value(std::move(out));
}

std::string CreatePinData::to_string() const {
  std::string tag_text = "None";
  if (tags) {
    tag_text = "Some([";
    for (std::size_t i = 0; i < tags->size(); ++i) {
      if (i > 0) tag_text += ", ";
      tag_text += json::debug_quoted((*tags)[i]);
    }
    tag_text += "])";
  }
  return fmt::format(
      "CreatePinData {{ board_id: {}, path: {}, url: {}, text: {}, tags: {}, file_length: {}, "
      "width: {}, height: {}, force: {} }}",
      board_id ? fmt::format("Some({})", *board_id) : std::string("None"), json::debug_quoted(path),
      debug_opt_text(url), debug_opt_text(text), tag_text, file_length, width, height, force);
}

}  // namespace tuvel_library::models
