#pragma once

// The changesets of `Database::update_board`: each names the board columns it sets, in order.

#include <cstdint>
#include <optional>
#include <string>

#include "library/util/timestamp.h"

namespace tuvel_library::models {

// The user's title edit; `title_pinyin` from util::append_pinyin.
struct UpdateBoardTitle {
  std::string title;
  std::string title_pinyin;
  Timestamp updated_at;
};

struct UpdateBoardDescription {
  std::string description;
  Timestamp updated_at;
};

// 3 private, 0 public.
struct UpdateBoardPrivacy {
  std::int16_t is_private = 0;
  Timestamp updated_at;
};

// 1 keeps the masters of the board's pins downloaded, 0 not; `updated_at` stays.
struct UpdateBoardFetchMaster {
  std::int16_t fetch_master = 0;
};

// The service id of a board created locally; with none, nothing can be set and the update fails.
struct UpdateBoard {
  std::optional<std::int64_t> remote_id;
};

// A board's or collection's new order number.
struct Position {
  std::int64_t id = 0;
  std::int32_t position = 0;
};

}  // namespace tuvel_library::models
