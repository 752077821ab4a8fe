/*
 * Turns a job error into its stored text, its value form and its debug text, and reads it back.
 * The three writers first ask shape_of for a flat list of names and borrowed field pointers, then
 * differ only in how they lay that list out. Reading goes the other way through one declarative
 * table, kJobErrorReader. The tags and field names stand in both places and must agree, or a
 * stored message can't be read again.
 */
#include "library/jobs/job_error.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json/engine.h"
#include "base/json/write.h"
#include "library/store/debug_form.h"
#include "library/store/id_forms.h"
#include "library/store/record_json.h"

namespace tuvel_library::jobs {
namespace {

using E = JobError;

// The field order here is also the order of the array form, so it has to match the declared order
// that shape_of lists.
constexpr auto kJobErrorReader = json::internally_tagged<JobError>(
    "error", "JobError",
    json::kind<E::Download>("download", json::field("url", &E::Download::url, json::text),
                            json::field("reason", &E::Download::reason, json::text)),
    json::kind<E::FileDelete>("file_delete", json::field("path", &E::FileDelete::path, json::text),
                              json::field("reason", &E::FileDelete::reason, json::text)),
    json::kind<E::FileNotExists>("file_not_exists",
                                 json::field("path", &E::FileNotExists::path, json::text)),
    json::kind<E::InvalidImageUrl>("invalid_image_url",
                                   json::field("url", &E::InvalidImageUrl::url, json::text)),
    json::kind<E::ImageFormat>("image_format",
                               json::field("path", &E::ImageFormat::path, json::text),
                               json::field("message", &E::ImageFormat::message, json::text)),
    json::kind<E::PinDuplicated>(
        "pin_duplicated", json::field("pin_ids", &E::PinDuplicated::pin_ids, json::id_list)));

// One field as written: a text, or (pin_ids) a list of ids.
struct FieldValue {
  // Exactly one of the two pointers is set; the writers test text and otherwise dereference ids
  // unchecked.
  std::string_view name;
  const std::string* text = nullptr;
  const std::vector<std::int64_t>* ids = nullptr;
};

// Borrows from the error it was made from, so it must not outlive that error.
struct Shape {
  std::string_view wire;
  std::string_view kind;
  std::vector<FieldValue> fields;  // declared order
};

// The one place that maps a kind to its names and fields; a new kind needs a branch here and a
// reader entry.
Shape shape_of(const JobError& e) {
  return std::visit(
      [](const auto& k) -> Shape {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, E::Download>) {
          return {"download", "Download", {{"url", &k.url}, {"reason", &k.reason}}};
        } else if constexpr (std::is_same_v<K, E::FileDelete>) {
          return {"file_delete", "FileDelete", {{"path", &k.path}, {"reason", &k.reason}}};
        } else if constexpr (std::is_same_v<K, E::FileNotExists>) {
          return {"file_not_exists", "FileNotExists", {{"path", &k.path}}};
        } else if constexpr (std::is_same_v<K, E::InvalidImageUrl>) {
          return {"invalid_image_url", "InvalidImageUrl", {{"url", &k.url}}};
        } else if constexpr (std::is_same_v<K, E::ImageFormat>) {
          return {"image_format", "ImageFormat", {{"path", &k.path}, {"message", &k.message}}};
        } else {
          // The last branch takes whatever kind is not named above. The null fills text, which
          // makes the writers take the id list.
          return {"pin_duplicated", "PinDuplicated", {{"pin_ids", nullptr, &k.pin_ids}}};
        }
      },
      e.value);
}

}  // namespace

std::string JobError::to_text() const {
  const Shape s = shape_of(*this);
  std::string out;
  json::Writer w(out);
  w.begin_object().key("error").string(s.wire);
  for (const FieldValue& f : s.fields) {
    w.key(f.name);
    if (f.text != nullptr) {
      w.string(*f.text);
    } else {
      w.begin_array();
      // Ids are written as strings: ids 3 and 5 give
      // {"error":"pin_duplicated","pin_ids":["3","5"]}, and no ids give an empty array.
      for (std::int64_t id : *f.ids) w.string(std::to_string(id));
      w.end_array();
    }
  }
  w.end_object();
  return out;
}

json::Value JobError::to_json() const {
  const Shape s = shape_of(*this);
  json::Object out;
  out.set("error", s.wire);
  for (const FieldValue& f : s.fields) {
    if (f.text != nullptr) {
      out.set(std::string(f.name), *f.text);
    } else {
      models::write_id_list_field(out, std::string(f.name), *f.ids);
    }
  }
  // Declared order is not key order: download goes in as error, url, reason and comes out as
  // error, reason, url.
  std::ranges::sort(out.members(), {}, &json::Member::key);
  return json::Value(std::move(out));
}

json::Result<JobError> JobError::deserialize(json::Value&& value) {
  return kJobErrorReader.read(std::move(value));
}

json::Result<JobError> JobError::from_json_text(std::string_view text) {
  return models::read_json_text<JobError>(text);
}

std::string JobError::debug() const {
  const Shape s = shape_of(*this);
  models::DebugForm form(s.kind);
  for (const FieldValue& f : s.fields) {
    if (f.text != nullptr) {
      form.field(f.name, *f.text);
    } else {
      // Ids stand bare here, unlike in the JSON forms: [3, 5], or [] when there are none.
      form.raw(f.name, fmt::format("[{}]", fmt::join(*f.ids, ", ")));
    }
  }
  return form.finish();
}

}  // namespace tuvel_library::jobs
