#pragma once

// A set of pins for the master-file jobs: every pin, listed pins, or the pins of a board. Written
// as an object tagged "type": {"type":"all"}, {"pin_ids":["1","2"],"type":"pins"},
// {"board_id":"7","type":"board"}.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::jobs {

namespace json = tuvel_base::json;

// The kinds have no member initializers (they would be needed before the union is complete);
// value-initialise them.
struct PinCollection {
  struct All {
    bool operator==(const All&) const = default;
  };
  struct Pins {
    std::vector<std::int64_t> pin_ids;  // in the order given; may be empty or repeat an id
    bool operator==(const Pins&) const = default;
  };
  struct Board {
    std::int64_t board_id;
    bool operator==(const Board&) const = default;
  };

  std::variant<All, Pins, Board> value;

  json::Value to_json() const;
  static json::Result<PinCollection> deserialize(json::Value&& value);
  // "All", "Pins { pin_ids: [1, 2] }", "Board { board_id: 7 }".
  std::string debug() const;

  bool operator==(const PinCollection&) const = default;
};

}  // namespace tuvel_library::jobs
