#pragma once

// One row of kvs: a setting's value, as a rule a JSON text, under its key.

#include <string>

#include "library/store/connection.h"

namespace tuvel_library::models {

struct KV {
  std::string k;
  std::string v;

  // The 2 columns in table order.
  static KV from_row(store::Row& row) {
    return KV{row.next<std::string>(), row.next<std::string>()};
  }

  std::string debug() const;

  bool operator==(const KV&) const = default;
};

}  // namespace tuvel_library::models
