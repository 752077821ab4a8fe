#pragma once

// A collection, a named and ordered group of boards: one row of collections, one field per column
// in column order.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/engine.h"
#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct Collection {
  std::int64_t id = 0;
  std::optional<std::int64_t> remote_id;
  std::string title;
  std::string title_pinyin;  // the title, one space, its pinyin
  std::optional<std::string> description;
  Timestamp created_at;
  Timestamp updated_at;
  std::int32_t seq = 0;
  std::int16_t expanded = 0;  // 1 while the front end shows it opened
  std::int16_t is_local = 0;

  // The 10 columns in table order.
  static Collection from_row(store::Row& row);

  // An object of all 10 fields under their own names (ids as decimal strings, absent as null).
  json::Value to_json() const;
  // An object (keys in any order; `description` may be absent, `is_local` absent is 0) or an
  // array of the 10 values in field order (nine give `is_local` 0).
  static json::Result<Collection> deserialize(json::Value&& value);
  static json::Result<Collection> from_json_text(std::string_view text);

  std::string debug() const;

  bool operator==(const Collection&) const = default;
};

// Shares its name with the field it reads, so it stands beside the record.
inline bool is_local(const Collection& collection) { return collection.is_local == 1; }

}  // namespace tuvel_library::models
