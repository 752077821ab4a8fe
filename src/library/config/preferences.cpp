/*
 * Holds the start-up preferences, overlays them with loosely checked JSON, and writes them back
 * out. merge takes each known key on its own through the take_ helpers, so one bad value does not
 * spoil the others. to_json is strict instead and fails on a path that JSON cannot carry.
 */
#include "library/config/preferences.h"

#include <cstdint>
#include <limits>

#include "base/text/utf8.h"

namespace tuvel_library {
namespace {

// An absent key or a value of another type leaves the field as it was; the two helpers below
// follow the same rule.
void take_bool(const json::Object& object, std::string_view key, bool& field) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return;
  if (const bool* b = v->if_bool()) field = *b;
}

void take_text(const json::Object& object, std::string_view key, std::string& field) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return;
  if (const std::string* s = v->if_string()) field = *s;
}

// A JSON integer from 0 to the signed 64-bit maximum; nothing else counts.
void take_count(const json::Object& object, std::string_view key, std::uint64_t& field) {
  const json::Value* v = object.find(key);
  if (v == nullptr) return;
  const std::uint64_t* u = v->if_unsigned();
  // The limit is 9223372036854775807; one more still fits the unsigned type but is ignored, and
  // the field keeps its old value.
  if (u != nullptr && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    field = *u;
  }
}

// Linux paths are arbitrary bytes while JSON text must be Unicode, so the bytes are checked before
// they become a string.
json::Result<json::Value> path_value(const std::filesystem::path& path) {
  if (!tuvel_base::is_valid_utf8(path.native())) {
    return std::unexpected(json::Error::custom("path contains invalid UTF-8 characters"));
  }
  return json::Value(path.native());
}

}  // namespace

// The masters folder starts out equal to the data path. path_ must be declared before master_dir_,
// since members are initialised in declaration order and the second one moves the argument away.
Preferences::Preferences(std::filesystem::path path) : path_(path), master_dir_(std::move(path)) {}

void Preferences::merge(json::Value value) {
  const json::Object* object = value.if_object();
  // A value that is not an object changes nothing and reports no error.
  if (object == nullptr) return;
  take_bool(*object, "offline_mode", offline_mode_);
  take_bool(*object, "filename_as_desc", filename_as_desc_);
  if (const json::Value* v = object->find("master_dir"); v != nullptr) {
    if (const std::string* s = v->if_string()) master_dir_ = *s;
  }
  take_text(*object, "log_dir", log_dir_);
  const json::Value* layout = object->find("layout");
  // The layout is handled last because a missing or malformed one ends the function here; a key
  // read below this point would be skipped with it.
  if (layout == nullptr) return;
  const json::Object* members = layout->if_object();
  if (members == nullptr) return;
  take_bool(*members, "show_sidebar", layout_.show_sidebar);
  take_bool(*members, "show_inspector", layout_.show_inspector);
  take_count(*members, "sidebar_width", layout_.sidebar_width);
  take_count(*members, "inspector_width", layout_.inspector_width);
  take_count(*members, "pin_cell_zoom_factor", layout_.pin_cell_zoom_factor);
  // The front end names the mode "layout" here, not "mode".
  take_text(*members, "layout", layout_.mode);
}

// Both paths are converted before the object is built, so a failure returns no partial result. The
// keys are added in alphabetical order. The nested layout comes from Layout::to_json and therefore
// names its mode "mode", unlike the input of merge.
json::Result<json::Value> Preferences::to_json() const {
  auto path = path_value(path_);
  if (!path) return std::unexpected(std::move(path.error()));
  auto master_dir = path_value(master_dir_);
  if (!master_dir) return std::unexpected(std::move(master_dir.error()));
  json::Object out;
  out.reserve(8);
  out.emplace_back("filename_as_desc", filename_as_desc_);
  out.emplace_back("ignore_system_proxy", ignore_system_proxy_);
  out.emplace_back("layout", layout_.to_json());
  out.emplace_back("log_dir", log_dir_);
  out.emplace_back("master_dir", std::move(*master_dir));
  out.emplace_back("offline_mode", offline_mode_);
  out.emplace_back("path", std::move(*path));
  out.emplace_back("use_custom_dns", use_custom_dns_);
  return out;
}

}  // namespace tuvel_library
