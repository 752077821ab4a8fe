/*
 * Checks how a pin's fields become an index document: the text to search, the exact terms for
 * tags, colours and places, and the length class of the text.
 */
#include "library/search/pin_document.h"

#include <gtest/gtest.h>

#include "library/search/index.h"
#include "library/search/index_fixture.h"

namespace tuvel_library::search {
namespace {

using testing::PinFields;

models::Pin pin(const PinFields& f) { return testing::make_pin(42, f); }

// Empty tag pieces give no term and repeated ones give one. A pin without a board is placed under
// "/uncategorized". The value 2 for is_local does not count as local. Of the five palette pieces
// two terms remain: the unreadable one and the one of weight 0 are dropped, and the near-white
// shares the term of white.
TEST(PinDocument, TextTagsColorsAndPlaces) {
  using V = std::vector<std::string>;
  const struct {
    const char* name;
    PinFields fields;
    std::string text;
    V tags, colors, places;
  } cases[] = {
      {"text of raw text, tags and link",
       {.raw_text = "Sunset", .tags = "beach||sea", .link = "x"},
       "Sunset beach sea x",
       {"beach", "sea"},
       {},
       {"/uncategorized"}},
      {"nothing", {}, "", {}, {}, {"/uncategorized"}},
      {"a tag named twice is one term", {.tags = "a|a|"}, "a a ", {"a"}, {}, {"/uncategorized"}},
      {"board, local, private",
       {.board_id = 5, .is_local = 1, .is_private = 1},
       "",
       {},
       {},
       {"/board/5", "/local", "/private"}},
      {"deleted pin", {.board_id = -1, .is_local = 2}, "", {}, {}, {"/board/-1"}},
      // White with weight 1, a piece that does not read, (30, 31, 62) weight 2, a colour of the
      // same cells as white, and one of weight 0.
      {"palette",
       {.palette = "4294967041,abc,505363970,4177198849,16711680"},
       "",
       {},
       {"f0f0f0", "0f2e4d"},
       {"/uncategorized"}},
  };
  for (const auto& c : cases) {
    const PinDocument doc = pin_document(pin(c.fields));
    EXPECT_EQ(doc.id, 42) << c.name;
    EXPECT_EQ(doc.text, c.text) << c.name;
    EXPECT_EQ(doc.tags, c.tags) << c.name;
    EXPECT_EQ(doc.colors, c.colors) << c.name;
    EXPECT_EQ(doc.places, c.places) << c.name;
  }
  // Seven words: 海, 边, sunset, http, a, example and 1.
  EXPECT_EQ(
      pin_document(pin({.raw_text = "海边 sunset", .link = "http://a.example/1"})).text_tokens, 7u);
}

// Class 0 holds up to 4 tokens and each next class up to twice as many, so 128 is still in class 5
// and 129 in class 6. Everything above 256 shares class 7.
TEST(PinDocument, LengthClassesDoubleFromFourTokens) {
  const std::pair<std::size_t, int> cases[] = {{0, 0},   {4, 0},   {5, 1},   {8, 1},   {9, 2},
                                               {128, 5}, {129, 6}, {256, 6}, {257, 7}, {100000, 7}};
  for (const auto& [tokens, tier] : cases) EXPECT_EQ(text_tier(tokens), tier) << tokens;
}

}  // namespace
}  // namespace tuvel_library::search
