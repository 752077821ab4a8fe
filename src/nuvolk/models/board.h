#pragma once

// A board as the service describes it: the optional `board` of a remote pin, an element of the
// board lists. Read only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/error.h"
#include "base/json/value.h"
#include "nuvolk/models/user.h"

namespace tuvel_nuvolk::models {

struct Pin;

struct Board {
  std::int64_t board_id = 0;
  std::int64_t user_id = 0;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> category_id;
  std::int64_t pin_count = 0;
  std::int64_t follow_count = 0;
  std::int64_t like_count = 0;
  std::optional<User> user;
  std::optional<std::vector<Pin>> pins;
  std::optional<bool> following;
  std::optional<std::uint8_t> is_private;
  std::optional<std::int32_t> seq;

  Board();
  Board(const Board&);
  Board(Board&&) noexcept;
  Board& operator=(const Board&);
  Board& operator=(Board&&) noexcept;
  ~Board();

  // An object (board_id, user_id, title and the three counts required) or an array of all 13
  // values; ids and counts are numbers or decimal strings.
  static tuvel_base::json::Result<Board> deserialize(tuvel_base::json::Value&& value);
  // "Board { board_id: 1, …, pins: Some([Pin { … }]), … }", every field in order.
  std::string debug() const;

  bool operator==(const Board&) const;
};

}  // namespace tuvel_nuvolk::models
