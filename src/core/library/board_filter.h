#pragma once

// Which boards pass a list of query filters, each with a match score: the sidebar's board list
// and the boards page narrow their boards with it. Only keyword filters can be met by a board:
// each must match, fuzzily, the board's title text (the title and its pinyin) or its
// description. The callers order the passing boards themselves; the score plays no part there.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "library/store/board.h"
#include "library/store/filter.h"

namespace tuvel_core::library::board_filter {

using tuvel_library::models::Board;
using tuvel_library::models::Filter;

struct ScoredBoard {
  // The sum over the filters of the title's and the description's match scores.
  std::int64_t score = 0;
  Board board;
};

// No filters: the board passes with 0. A tag or colour filter fails every board.
std::optional<ScoredBoard> filter_match(std::span<const Filter> filters, Board board);
// The passing boards, in the order given.
std::vector<ScoredBoard> collect_matching_boards(std::vector<Board> boards,
                                                 std::span<const Filter> filters);
std::vector<ScoredBoard> filter(std::span<const Filter> filters, std::vector<Board> boards);

}  // namespace tuvel_core::library::board_filter
