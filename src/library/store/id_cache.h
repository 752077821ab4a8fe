#pragma once

// One row of id_cache: an object id noted under a numbered list. Key 1 holds the objects due for a
// repair of the service's hash tree (type 0 a pin, 1 a board, 2 a collection); key 2 the library's
// localized ids; key 3 the change-log rows of changes brought from the service (from_service.h).

#include <cstdint>
#include <string>

#include "library/store/connection.h"

namespace tuvel_library::models {

struct IdCache {
  std::int16_t cache_key = 0;
  std::int64_t obj_id = 0;
  std::int16_t obj_type = 0;

  // The 3 columns in table order.
  static IdCache from_row(store::Row& row) {
    return IdCache{row.next<std::int16_t>(), row.next<std::int64_t>(), row.next<std::int16_t>()};
  }

  std::string debug() const;

  bool operator==(const IdCache&) const = default;
};

}  // namespace tuvel_library::models
