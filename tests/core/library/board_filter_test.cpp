#include "core/library/board_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_core::library::board_filter {
namespace {

Board board(std::int64_t id, std::string title_pinyin, std::optional<std::string> description) {
  Board b;
  b.id = id;
  b.title_pinyin = std::move(title_pinyin);
  b.description = std::move(description);
  return b;
}

// "id:score" of each passing board, in order.
std::vector<std::string> passing(std::vector<Filter> filters) {
  const std::vector<Board> boards = {
      board(1, "ab", std::string("a_b")),  // "ab" scores 8 in the title, 4 in the description
      board(2, "xyz", std::string("a_b")), board(3, "ab", std::nullopt),
      board(4, "x", std::string("y")),     board(5, "画 hua", std::nullopt),
  };
  std::vector<std::string> out;
  for (const ScoredBoard& s : filter(filters, boards)) {
    out.push_back(std::to_string(s.board.id) + ":" + std::to_string(s.score));
  }
  return out;
}

TEST(BoardFilterTest, KeywordsMatchTitleTextOrDescriptionAndAddUp) {
  using V = std::vector<std::string>;
  EXPECT_EQ(passing({}), (V{"1:0", "2:0", "3:0", "4:0", "5:0"}));
  EXPECT_EQ(passing({Filter::keyword("")}), (V{"1:0", "2:0", "3:0", "4:0", "5:0"}));
  EXPECT_EQ(passing({Filter::keyword("ab")}), (V{"1:12", "2:4", "3:8"}));
  EXPECT_EQ(passing({Filter::keyword("qq")}), V{});
  // Both must match; "a" scores -1 in "ab" and in "a_b".
  EXPECT_EQ(passing({Filter::keyword("ab"), Filter::keyword("a")}), (V{"1:10", "2:3", "3:7"}));
  // "z" scores -13 in "xyz" (-1, leading penalty at position 2).
  EXPECT_EQ(passing({Filter::keyword("ab"), Filter::keyword("z")}), (V{"2:-9"}));
  // A Chinese title typed in Latin letters matches through its pinyin.
  const auto pinyin = passing({Filter::keyword("hua")});
  ASSERT_EQ(pinyin.size(), 1u);
  EXPECT_EQ(pinyin[0].rfind("5:", 0), 0u);
  // No board can meet a tag or colour filter.
  EXPECT_EQ(passing({Filter::keyword("ab"), Filter::tag("ab")}), V{});
  EXPECT_EQ(passing({Filter::color("#fff")}), V{});
}

TEST(BoardFilterTest, APassingBoardComesBackUnchanged) {
  Board b = board(8, "ab", std::string("d"));
  b.seq = 4;
  const auto match = filter_match(std::vector<Filter>{Filter::keyword("ab")}, b);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->board, b);
  EXPECT_EQ(match->score, 8);
}

}  // namespace
}  // namespace tuvel_core::library::board_filter
