#pragma once

// Virtual boards: local groups of pins that leave every pin on its own board. `VBoard` is one row
// of vboards (id 0 is the pinned board), `VBoardPin` one membership, a row of vboard_pins.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/engine.h"
#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct VBoard {
  static constexpr std::int64_t kPinned = 0;

  std::int64_t id = 0;
  std::optional<std::int64_t> remote_id;  // never set by the system
  std::string title;
  std::string title_pinyin;
  std::optional<std::string> description;
  Timestamp created_at;
  Timestamp updated_at;
  Timestamp used_at;           // created, or a pin last added (kept by the membership triggers)
  std::int32_t pin_count = 0;  // kept by the membership triggers

  // The 9 columns in table order.
  static VBoard from_row(store::Row& row);

  // An object of all 9 fields under their own names (ids as decimal strings, absent as null).
  json::Value to_json() const;
  // An object (keys in any order; `description` may be absent, `used_at` absent is the current
  // time) or an array of the 9 values in field order.
  static json::Result<VBoard> deserialize(json::Value&& value);
  static json::Result<VBoard> from_json_text(std::string_view text);

  std::string debug() const;

  bool operator==(const VBoard&) const = default;
};

struct VBoardPin {
  std::int64_t id = 0;        // the member pin
  std::int64_t board_id = 0;  // the virtual board
  Timestamp added_at;

  // An object with all three keys, or an array of the three values.
  static json::Result<VBoardPin> deserialize(json::Value&& value);
  static json::Result<VBoardPin> from_json_text(std::string_view text);

  std::string debug() const;

  bool operator==(const VBoardPin&) const = default;
};

}  // namespace tuvel_library::models
