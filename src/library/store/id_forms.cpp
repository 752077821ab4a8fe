/*
 * Writes ids into a JSON object as decimal strings, which keep all 64 bits even in readers that
 * hold numbers as doubles.
 */
#include "library/store/id_forms.h"

namespace tuvel_library::models {

void write_id_field(json::Object& object, std::string key, std::int64_t id) {
  object.set(std::move(key), i64_as_str(id));
}

void write_id_list_field(json::Object& object, std::string key, std::span<const std::int64_t> ids) {
  object.set(std::move(key), vec_i64_as_str(ids));
}

}  // namespace tuvel_library::models
