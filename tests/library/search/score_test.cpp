#include "library/search/score.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_library::search::score {
namespace {

TEST(FuzzyMatchTest, Examples) {
  struct Case {
    const char* text;
    const char* pattern;
    std::optional<FuzzyMatch> expected;
  };
  const Case cases[] = {
      {"anything", "", FuzzyMatch{0, {}}},
      {"", "", FuzzyMatch{0, {}}},
      {"ab", "ab", FuzzyMatch{8, {0, 1}}},
      // Word start after "_" (+8) against a gap of one (-2).
      {"a_b", "ab", FuzzyMatch{4, {0, 2}}},
      // Same capital (+10), camel-case hump (+8), leading penalty at position 1 (-6).
      {"xA", "A", FuzzyMatch{12, {1}}},
      // The leading penalty stops at -18.
      {"xxxxa", "a", FuzzyMatch{-19, {4}}},
      // ASCII case is ignored, at -1 a character.
      {"AB", "ab", FuzzyMatch{8 + 8, {0, 1}}},
      // Of the later "b" cells, the one that keeps the path of the "b" before it wins over its
      // own poorer candidate.
      {"axbax_B", "aB", FuzzyMatch{7, {0, 6}}},
      // "b" occurs, but not after the first "a".
      {"ba", "ab", std::nullopt},
      {"abc", "abd", std::nullopt},
      // Only ASCII letters fold.
      {"É", "é", std::nullopt},
      {"画板 huaban", "画", FuzzyMatch{-1, {0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fuzzy_match(std::string_view(c.text), std::string_view(c.pattern)), c.expected)
        << c.pattern << " in " << c.text;
  }
}

TEST(FuzzyMatchTest, PositionsCountCharactersNotBytes) {
  const auto match = fuzzy_match(std::string_view("画板 huaban"), std::string_view("hb"));
  ASSERT_TRUE(match);
  EXPECT_EQ(match->positions, (std::vector<std::size_t>{3, 6}));
}

}  // namespace
}  // namespace tuvel_library::search::score
