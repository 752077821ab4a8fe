/*
 * Tests the dictionary segmenter from its data up to its cuts. The built-in word list is checked
 * for form first, then small hand-written dictionaries make route probabilities easy to work out
 * by hand. Cuts are run with the model off to see the dictionary alone and on to see unknown
 * characters grouped. Segment bounds count characters, not bytes.
 */
#include "library/search/segmenter.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tuvel_library::search {
namespace {

std::vector<std::string> words(const std::vector<Segment>& segments) {
  std::vector<std::string> out;
  for (const Segment& s : segments) out.emplace_back(s.word);
  return out;
}

// Builds a segmenter from the given lines and the built-in model, so word frequencies come only
// from the test's own dictionary.
Segmenter small(std::string_view dictionary) {
  auto s = Segmenter::build(dictionary, detail::builtin_hmm());
  EXPECT_TRUE(s.has_value()) << s.error();
  return std::move(*s);
}

TEST(BuiltinDictionary, HasTheRequiredForm) {
  const std::string_view text = detail::builtin_dictionary();
  EXPECT_EQ(text.size(), 76550u);
  ASSERT_TRUE(text.ends_with('\n'));
  std::vector<std::string_view> lines;
  // The newline check above keeps this loop finite: without a final newline, find would give npos,
  // and npos + 1 wraps to 0 and starts over.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t eol = text.find('\n', at);
    lines.push_back(text.substr(at, eol - at));
    at = eol + 1;
  }
  ASSERT_EQ(lines.size(), 5222u);
  EXPECT_EQ(lines.front(), "design 1000 n");
  const std::set<std::string_view> all(lines.begin(), lines.end());
  for (const char* row : {"黑白图片 3 n", "一个 142747 m", "黑白人像 1000 n", "黑白摄影 1000 n"}) {
    EXPECT_TRUE(all.contains(row)) << row;
  }
  std::uint64_t lowest = ~0ull, highest = 0;
  std::string_view previous;
  for (const std::string_view line : lines) {
    const std::size_t a = line.find(' ');
    // If the first space is missing, a + 1 wraps to 0 and this search fails too, so the one check
    // on b covers both separators.
    const std::size_t b = line.find(' ', a + 1);
    ASSERT_NE(b, std::string_view::npos) << line;
    const std::string_view word = line.substr(0, a);
    EXPECT_FALSE(line.substr(b + 1).empty()) << "a part-of-speech tag: " << line;
    const std::uint64_t freq = std::stoull(std::string(line.substr(a + 1, b - a - 1)));
    lowest = std::min(lowest, freq);
    highest = std::max(highest, freq);
    // UTF-8 byte order equals code point order, so comparing the views is enough. The strict
    // comparison also rejects duplicates and, against the initially empty previous, an empty first
    // word.
    EXPECT_LT(previous, word) << "sorted by code point, each word once";
    previous = word;
  }
  EXPECT_EQ(lowest, 3u);
  EXPECT_EQ(highest, 142747u);
  // Equal to the line count, so no row was skipped or merged on loading.
  EXPECT_EQ(segmenter().word_count(), 5222u);
}

TEST(Segmenter, RefusesALineWithoutAFrequency) {
  // In turn: no frequency, a frequency that is not a number on the second line, and an empty word.
  for (const char* bad : {"design\n", "a 1 n\nb x n\n", " 5 n\n"}) {
    EXPECT_FALSE(Segmenter::build(bad, detail::builtin_hmm()).has_value()) << bad;
  }
  // A carriage return, a blank line and a missing tag are all accepted; the total is 1 + 2 = 3.
  const auto ok = Segmenter::build("a 1 n\r\n\nb 2\n", detail::builtin_hmm());
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->frequency("b"), 2u);
  EXPECT_EQ(ok->total(), 3u);
}

TEST(Segmenter, TakesTheMostProbableRoute) {
  // 北京大学|生活 = 50*80/T^2 beats 北京|大学|生活 = 100*100*80/T^3 with T = 340.
  const Segmenter s = small("北京 100 ns\n大学 100 n\n北京大学 50 nt\n大学生 10 n\n生活 80 vn\n");
  // About 0.035 against 0.020. The false argument turns the model off, leaving the choice to the
  // dictionary.
  EXPECT_EQ(words(s.cut("北京大学生活", false)), (std::vector<std::string>{"北京大学", "生活"}));
  // Without 北京大学 the pair route wins over 大学生 and a lone 活.
  const Segmenter t = small("北京 100 ns\n大学 100 n\n大学生 10 n\n生活 80 vn\n");
  EXPECT_EQ(words(t.cut("北京大学生活", false)),
            (std::vector<std::string>{"北京", "大学", "生活"}));
}

TEST(Segmenter, SearchModeAddsTheDictionaryWordsInsideLongerWords) {
  const Segmenter s = small(
      "北京 100 ns\n大学 100 n\n北京大学 50 nt\n生活 80 vn\n黑白 9 n\n黑白摄影 900 n\n摄影 9 n\n"
      "白摄影 1 n\n");
  const auto segments = s.cut_for_search("北京大学生活黑白摄影", false);
  // Within each cut word the two-character words come first, then the three-character ones, then
  // the word itself, which is why 白摄影 at 7 follows 摄影 at 8.
  EXPECT_EQ(segments, (std::vector<Segment>{{"北京", 0, 2},
                                            {"大学", 2, 4},
                                            {"北京大学", 0, 4},
                                            {"生活", 4, 6},
                                            {"黑白", 6, 8},
                                            {"摄影", 8, 10},
                                            {"白摄影", 7, 10},
                                            {"黑白摄影", 6, 10}}));
}

TEST(Segmenter, ModelGroupsRunsOfUnknownCharacters) {
  // With a total of 2101, 甲|乙 scores 1000*1000/2101^2, about 0.23, against 1/2101 for 甲乙, so the
  // route cuts the pair.
  const Segmenter s = small("北京 100 ns\n甲 1000 n\n乙 1000 n\n甲乙 1 n\n");
  EXPECT_EQ(words(s.cut("我们学习", false)), (std::vector<std::string>{"我", "们", "学", "习"}));
  EXPECT_EQ(words(s.cut("我们学习", true)), (std::vector<std::string>{"我们", "学习"}));
  // A run the dictionary knows as a word but cut into single characters stays cut.
  EXPECT_EQ(words(s.cut("甲乙", true)), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(words(s.cut("北京我", true)), (std::vector<std::string>{"北京", "我"}));
}

TEST(Segmenter, CutsOtherTextIntoRunsAndSingleCharacters) {
  const Segmenter& s = segmenter();
  ASSERT_GT(s.frequency("手机"), 0u);
  const auto segments = s.cut("iPhone手机, naïve 2024!", true);
  EXPECT_EQ(words(segments),
            (std::vector<std::string>{"iPhone", "手机", ",", " ", "naïve", " ", "2024", "!"}));
  EXPECT_EQ(segments[1], (Segment{"手机", 6, 8}));
  // ï takes two bytes but counts as one character and does not break the run, so the word spans 10
  // to 15.
  EXPECT_EQ(segments[4], (Segment{"naïve", 10, 15}));
  EXPECT_TRUE(s.cut("", true).empty());
}

TEST(Segmenter, SuggestsTheFrequencyThatKeepsAWordWhole) {
  const Segmenter s = small("北京 100 ns\n大学 100 n\n");  // total 200
  // Split into 北京|大学: floor(200 * 100/200 * 100/200) + 1.
  EXPECT_EQ(s.suggest_freq("北京大学"), 51u);
  // A piece missing from the dictionary counts 1: floor(200 * 100/200 * 1/200) + 1.
  EXPECT_EQ(s.suggest_freq("北京人"), 1u);
  // A word already in the dictionary gives its own frequency, with no split computed.
  EXPECT_EQ(s.suggest_freq("北京"), 100u);
  EXPECT_EQ(s.suggest_freq("Design"), 0u);

  const Segmenter& builtin = segmenter();
  EXPECT_EQ(builtin.suggest_freq("一个"), 142747u);
  EXPECT_EQ(builtin.suggest_freq("design"), 1000u);
  // The lookup is case-sensitive, so callers have to lower-case Latin words themselves.
  EXPECT_EQ(builtin.suggest_freq("Design"), 0u);
}

}  // namespace
}  // namespace tuvel_library::search
