/*
 * Tests dictionary-based tokenizing in its two forms. tokenize gives distinct words with
 * frequencies and drops numbers, spaces and punctuation, and tokenize_answer renders that list as
 * JSON. The token stream instead gives the full search-mode cut, spaces included, with byte
 * offsets and character positions. Expected values rest on the shared built-in dictionary.
 */
#include "library/search/segment_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/write.h"
#include "library/search/segmenter.h"

namespace tuvel_library::search {
namespace {

using segment_tokenizer::SegmentToken;
using segment_tokenizer::tokenize;

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (const SegmentToken& t : tokenize(text)) out.emplace_back(t.word);
  return out;
}

TEST(Tokenize, ReportsEachWordOnceWithoutNumbersOrPunctuation) {
  // The cases below depend on these entries: because 黑白 is not a word of its own, 黑白摄影 yields only
  // 摄影 before the whole word.
  const Segmenter& s = segmenter();
  for (const char* w : {"摄影", "设计", "黑白摄影"}) ASSERT_GT(s.frequency(w), 0u) << w;
  ASSERT_EQ(s.frequency("黑白"), 0u);
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {" ,.!?。", {}},
      {"2024 3.5", {}},
      {"设计设计, 设计", {"设计"}},
      // Search mode: the dictionary words inside a longer word come first.
      {"黑白摄影", {"摄影", "黑白摄影"}},
      {"iPhone 设计 2024年", {"iPhone", "设计", "年"}},
      {"Café café", {"Café", "café"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.text), c.words) << c.text;
}

// The token keeps its spelling, but its frequency is looked up in lower case, so "Design" and
// "DESIGN" both get the 1000 of "design".
TEST(Tokenize, FrequencyOfALatinWordIsThatOfItsLowerCase) {
  const Segmenter& s = segmenter();
  const auto tokens = tokenize("Design 黑白摄影 一个");
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0], (SegmentToken{"Design", 1000}));
  EXPECT_EQ(tokens[1], (SegmentToken{"摄影", s.frequency("摄影")}));
  EXPECT_EQ(tokens[2], (SegmentToken{"黑白摄影", 1000}));
  EXPECT_EQ(tokens[3], (SegmentToken{"一个", 142747}));
  EXPECT_EQ(tokenize("DESIGN")[0].freq, 1000u);
  EXPECT_EQ(s.suggest_freq("Design"), 0u) << "the lower-casing is what finds it";
}

TEST(Tokenize, AnswerIsAnArrayOfWordAndFreq) {
  using tuvel_base::json::KeyOrder;
  // Words that differ only in case are separate entries, each with the same frequency.
  EXPECT_EQ(to_text(segment_tokenizer::tokenize_answer("Design design"), KeyOrder::AsStored),
            R"([{"word":"Design","freq":1000},{"word":"design","freq":1000}])");
  EXPECT_EQ(to_text(segment_tokenizer::tokenize_answer("")), "[]");
  EXPECT_EQ((SegmentToken{"a\"b", 7}).debug(), R"(SegmentToken { word: "a\"b", freq: 7 })");
}

TEST(SegmentTokenizer, StreamsTheSearchModeCutWithCharacterPositions) {
  struct Expected {
    std::string text;
    std::size_t from, to, position, length;
  };
  // Offsets count bytes and positions count characters: 摄影 follows two three-byte characters, so
  // it starts at byte 6 but position 2. Inner words come before the word around them, so positions
  // may step back, here from 2 to 0.
  const std::vector<Expected> expected = {
      {"摄影", 6, 12, 2, 2},
      {"黑白摄影", 0, 12, 0, 4},
      {" ", 12, 13, 4, 1},
      {"design", 13, 19, 5, 6},
  };
  SegmentTokenStream stream = SegmentTokenizer().token_stream("黑白摄影 design");
  for (const Expected& e : expected) {
    ASSERT_TRUE(stream.advance());
    const Token& t = stream.token();
    EXPECT_EQ(t.text, e.text);
    EXPECT_EQ(t.offset_from, e.from) << e.text;
    EXPECT_EQ(t.offset_to, e.to) << e.text;
    EXPECT_EQ(t.position, e.position) << e.text;
    EXPECT_EQ(t.position_length, e.length) << e.text;
  }
  EXPECT_FALSE(stream.advance());
  EXPECT_FALSE(SegmentTokenizer().token_stream("").advance());
}

}  // namespace
}  // namespace tuvel_library::search
