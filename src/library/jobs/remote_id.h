#pragma once

// The object of the service that a hash-tree job acts on, named by its remote id. Written as an
// object tagged "type", the id a decimal string: {"pin_id":"5","type":"pin"}.

#include <cstdint>
#include <string>
#include <variant>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::jobs::job {

namespace json = tuvel_base::json;

// The kinds have no member initializers (they would be needed before the union is complete);
// value-initialise them.
struct RemoteId {
  struct Pin {
    std::int64_t pin_id;
    bool operator==(const Pin&) const = default;
  };
  struct Board {
    std::int64_t board_id;
    bool operator==(const Board&) const = default;
  };
  struct Collection {
    std::int64_t collection_id;
    bool operator==(const Collection&) const = default;
  };

  std::variant<Pin, Board, Collection> value;

  json::Value to_json() const;
  // Tag first ("type", anywhere in an object, or an array's first element), then the kind's id.
  static json::Result<RemoteId> deserialize(json::Value&& value);
  // "Pin { pin_id: 12 }".
  std::string debug() const;

  bool operator==(const RemoteId&) const = default;
};

}  // namespace tuvel_library::jobs::job
