/*
 * Narrows boards by combining an AND over the filters with an OR over each board's two texts. Both
 * list functions pass boards one at a time to filter_match, which stops at the first filter that
 * fails. Boards are moved through, not copied, so a rejected one is gone.
 */
#include "core/library/board_filter.h"

#include <utility>

#include "library/search/score.h"

namespace tuvel_core::library::board_filter {

using tuvel_library::search::score::fuzzy_match;

std::optional<ScoredBoard> filter_match(std::span<const Filter> filters, Board board) {
  std::int64_t score = 0;
  for (const Filter& filter : filters) {
    const auto* keyword = std::get_if<Filter::Keyword>(&filter.value);
    if (keyword == nullptr) return std::nullopt;
    const auto title = fuzzy_match(board.title_pinyin, keyword->text);
    const auto description = fuzzy_match(board.description.value_or(""), keyword->text);
    if (!title && !description) return std::nullopt;
    // Both texts count when both match: a title score of 5 and a description score of 3 add 8.
    if (title) score += title->score;
    if (description) score += description->score;
  }
  return ScoredBoard{score, std::move(board)};
}

std::vector<ScoredBoard> collect_matching_boards(std::vector<Board> boards,
                                                 std::span<const Filter> filters) {
  std::vector<ScoredBoard> out;
  for (Board& board : boards) {
    if (auto match = filter_match(filters, std::move(board))) out.push_back(std::move(*match));
  }
  return out;
}

std::vector<ScoredBoard> filter(std::span<const Filter> filters, std::vector<Board> boards) {
  return collect_matching_boards(std::move(boards), filters);
}

}  // namespace tuvel_core::library::board_filter
