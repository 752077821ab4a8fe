#pragma once

// A board of the user's library: one row of boards, one field per column in column order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/engine.h"
#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::models {

namespace json = tuvel_base::json;

struct Board {
  // Privacy values of `is_private`: pins mark privacy with 1, boards with 3.
  static constexpr std::int16_t kPrivate = 3;
  static constexpr std::int16_t kPublic = 0;
  // `collection_id` of a board in no collection.
  static constexpr std::int64_t kNoCollection = -1;

  std::int64_t id = 0;
  std::optional<std::int64_t> remote_id;
  std::int64_t collection_id = kNoCollection;
  std::string title;
  std::string title_pinyin;  // the title, one space, its pinyin
  std::optional<std::string> description;
  std::optional<std::string> category_id;
  Timestamp created_at;
  Timestamp updated_at;
  Timestamp used_at;  // created, or a pin last moved onto it
  std::int32_t pin_count = 0;
  std::int16_t is_private = 0;
  std::int16_t is_local = 0;
  std::int16_t fetch_master = 0;
  std::optional<std::int64_t> cover_id;  // remote id of the chosen cover pin
  std::string covers;                    // local ids of the cover pins joined by ","
  std::int32_t seq = 0;
  std::int32_t collection_seq = 0;

  // The ids in `covers` in text order, repeats kept; pieces that are no decimal id are left out.
  std::vector<std::int64_t> get_covers() const;
  bool is_cover(std::int64_t pin_id) const;

  // The 18 columns in table order.
  static Board from_row(store::Row& row);

  // An object of all 18 fields under their own names: ids as decimal strings, absent values as
  // null, the switches as the numbers stored.
  json::Value to_json() const;
  // An object (keys in any order; `description` and `category_id` may be absent, `used_at`
  // absent is the current time) or an array of the 18 values in field order.
  static json::Result<Board> deserialize(json::Value&& value);
  static json::Result<Board> from_json_text(std::string_view text);

  std::string debug() const;

  bool operator==(const Board&) const = default;
};

// The questions share their names with the fields they read, so they stand beside the record.
inline bool is_private(const Board& board) { return board.is_private == Board::kPrivate; }
inline bool is_local(const Board& board) { return board.is_local == 1; }
inline bool fetch_master(const Board& board) { return board.fetch_master == 1; }

}  // namespace tuvel_library::models
