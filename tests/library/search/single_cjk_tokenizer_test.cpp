#include "library/search/single_cjk_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_library::search {
namespace {

struct Cut {
  std::string text;
  std::size_t from;
  std::size_t to;
  std::size_t position;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* os) {
  *os << '"' << c.text << "\" " << c.from << '-' << c.to << " @" << c.position;
}

std::vector<Cut> cut(std::string_view text) {
  std::vector<Cut> out;
  SingleCjkTokenStream s = search_tokenizer().token_stream(text);
  while (s.advance()) {
    const Token& t = s.token();
    EXPECT_EQ(t.position_length, 1u);
    out.push_back({t.text, t.offset_from, t.offset_to, t.position});
  }
  EXPECT_FALSE(s.advance()) << "a finished stream stays finished";
  return out;
}

TEST(SingleCjkTokenizer, CutsAsciiRunsAndSingleLettersOrNumerals) {
  const struct {
    std::string text;
    std::vector<Cut> tokens;
  } cases[] = {
      {"", {}},
      {"Hello, 世界!", {{"Hello", 0, 5, 0}, {"世", 7, 10, 1}, {"界", 10, 13, 2}}},
      // The letter that ends an ASCII run is a token of its own.
      {"iPhone手机", {{"iPhone", 0, 6, 0}, {"手", 6, 9, 1}, {"机", 9, 12, 2}}},
      {"ab中cd", {{"ab", 0, 2, 0}, {"中", 2, 5, 1}, {"cd", 5, 7, 2}}},
      {"Python3编程", {{"Python3", 0, 7, 0}, {"编", 7, 10, 1}, {"程", 10, 13, 2}}},
      {"café", {{"caf", 0, 3, 0}, {"é", 3, 5, 1}}},
      {"中文abc", {{"中", 0, 3, 0}, {"文", 3, 6, 1}, {"abc", 6, 9, 2}}},
      {"12.5", {{"12", 0, 2, 0}, {"5", 3, 4, 1}}},
      {"naïve", {{"na", 0, 2, 0}, {"ï", 2, 4, 1}, {"ve", 4, 6, 2}}},
      // What is no letter still ends the run without a token.
      {"a€b😀c\u0301d", {{"a", 0, 1, 0}, {"b", 4, 5, 1}, {"c", 9, 10, 2}, {"d", 12, 13, 3}}},
      {"①②", {{"①", 0, 3, 0}, {"②", 3, 6, 1}}},
      {"Apple apple", {{"Apple", 0, 5, 0}, {"apple", 6, 11, 1}}},
      {" ,.!? \t-", {}},
      {"“设计”，。", {{"设", 3, 6, 0}, {"计", 6, 9, 1}}},
      // A combining mark, a symbol and an emoji are no letters.
      {"€😀中\u0301", {{"中", 7, 10, 0}}},
      {"Ωmega 4K", {{"Ω", 0, 2, 0}, {"mega", 2, 6, 1}, {"4K", 7, 9, 2}}},
      // Bytes that are not UTF-8 are skipped, never read past the end.
      {"\xff\xfe中\xe4", {{"中", 2, 5, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut(c.text), c.tokens) << c.text;
  }
}

TEST(SingleCjkTokenizer, FreshStreamStartsBeforeTheFirstPosition) {
  SingleCjkTokenStream s = SingleCjkTokenizer().token_stream("a");
  EXPECT_EQ(s.token(), Token{});
  EXPECT_EQ(s.token().position, Token::kBeforeFirst);
  ASSERT_TRUE(s.advance());
  s.token_mut().text = "b";
  EXPECT_EQ(s.token().text, "b");
}

}  // namespace
}  // namespace tuvel_library::search
