#pragma once

// A collection as the service describes it: a named, ordered group of boards. Read only.

#include <cstdint>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_nuvolk::models {

struct Collection {
  std::int64_t collection_id = 0;
  std::int64_t user_id = 0;
  std::string title;
  std::string description;
  std::int32_t seq = 0;
  std::int64_t created_at = 0;  // a JSON integer only
  std::string board_ids;        // service ids joined by ","; split by its users

  // An object with all seven keys, or an array of the seven values.
  static tuvel_base::json::Result<Collection> deserialize(tuvel_base::json::Value&& value);
  // "Collection { collection_id: 1, …, board_ids: \"3,4\" }", every field in order.
  std::string debug() const;

  bool operator==(const Collection&) const = default;
};

}  // namespace tuvel_nuvolk::models
