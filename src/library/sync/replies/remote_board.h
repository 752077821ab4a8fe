#pragma once

// The sync job's own view of a board of the service, smaller than the client's board record,
// with its extra information and its cover.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/error.h"
#include "base/json/value.h"

namespace tuvel_library::jobs::sync {

struct BoardCover {
  std::optional<std::int64_t> pin_id;  // the key is required, its value may be null

  static tuvel_base::json::Result<BoardCover> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const BoardCover&) const = default;
};

struct BoardExtra {
  std::optional<BoardCover> cover;

  static tuvel_base::json::Result<BoardExtra> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const BoardExtra&) const = default;
};

struct RemoteBoard {
  std::int64_t board_id = 0;
  std::int64_t user_id = 0;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> category_id;
  std::int64_t pin_count = 0;
  std::int16_t is_private = 0;  // 2 marks the account's default board
  std::optional<std::int32_t> seq;
  std::optional<BoardExtra> extra;

  static tuvel_base::json::Result<RemoteBoard> deserialize(tuvel_base::json::Value&& value);
  bool operator==(const RemoteBoard&) const = default;
};

}  // namespace tuvel_library::jobs::sync
