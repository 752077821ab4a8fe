/*
 * Serialises a JSON value with its members in insertion order and stores the text under the given
 * key.
 */
#include "library/config/kv_value.h"

#include "base/json/write.h"

namespace tuvel_library::config {

std::expected<void, error::Error> write_kv(const store::Database& db, std::string_view key,
                                           const json::Value& value) {
  return db.write_json(key, json::to_text(value, json::KeyOrder::AsStored));
}

}  // namespace tuvel_library::config
