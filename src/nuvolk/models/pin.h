#pragma once

// A pin as the service describes it. Read only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "nuvolk/models/board.h"
#include "nuvolk/models/file.h"
#include "nuvolk/models/user.h"

namespace tuvel_nuvolk::models {

struct Pin {
  std::int64_t pin_id = 0;
  std::int64_t board_id = 0;
  std::int64_t file_id = 0;
  File file;
  std::int32_t media_type = 0;
  std::optional<std::string> source;
  std::optional<std::string> orig_source;
  std::optional<std::string> link;
  std::optional<std::string> raw_text;
  std::optional<std::int64_t> via;  // via, via_user_id and original: JSON integers only
  std::optional<std::int64_t> via_user_id;
  std::optional<std::int64_t> original;
  std::int64_t created_at = 0;  // seconds since the Unix epoch
  std::int32_t is_private = 0;
  std::optional<User> user;
  std::optional<User> via_user;
  std::optional<Board> board;
  std::optional<std::vector<std::string>> tags;

  // An object (pin_id, board_id, file_id, file, media_type, created_at and is_private required)
  // or an array of all 18 values.
  static tuvel_base::json::Result<Pin> deserialize(tuvel_base::json::Value&& value);
  // "Pin { pin_id: 1, …, file: File { … }, …, tags: Some([\"a\"]) }", every field in order.
  std::string debug() const;

  bool operator==(const Pin&) const = default;
};

}  // namespace tuvel_nuvolk::models
