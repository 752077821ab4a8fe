/*
 * Checks how a search query is turned into full-text search terms and how words become a match
 * expression. The scope and filters of a query pass through search_terms, which returns keyword
 * tokens as words and places, tags and colours as keyed terms. match_expression is tested apart,
 * on plain word lists, so the two steps can fail independently.
 */
#include "library/search/search_terms.h"

#include <gtest/gtest.h>

namespace tuvel_library::search {
namespace {

using store::Query;

TEST(SearchTerms, ScopeThenFiltersInOrder) {
  using K = std::vector<KeyTerm>;
  using W = std::vector<std::string>;
  // Words and keys are compared in order. A keyword is split ("Sea 海边" gives three words) while a
  // tag stays whole; pinned and deleted add no term.
  const struct {
    const char* name;
    Query query;
    W words;
    K keys;
  } cases[] = {
      {"board scope", Query::builder().board(7).build(), {}, {{KeyField::Places, "/board/7"}}},
      {"local", Query::builder().localized().build(), {}, {{KeyField::Places, "/local"}}},
      {"no board",
       Query::builder().uncategorized().build(),
       {},
       {{KeyField::Places, "/uncategorized"}}},
      {"scopes without a place",
       Query::builder().deleted().tag("t").build(),
       {},
       {{KeyField::Tags, "t"}}},
      {"pinned", Query::builder().pinned().build(), {}, {}},
      {"filters",
       Query::builder().board(1).keyword("Sea 海边").tag("Sea Life").color("#FFFFFF").build(),
       {"Sea", "海", "边"},
       {{KeyField::Places, "/board/1"},
        {KeyField::Tags, "Sea Life"},
        {KeyField::Colors, "f0f0f0"}}},
      {"colour cells",
       Query::builder().color("1e1f3e").build(),
       {},
       {{KeyField::Colors, "0f2e4d"}}},
      {"keyword of no token", Query::builder().keyword(" * ").build(), {}, {}},
  };
  for (const auto& c : cases) {
    const auto terms = search_terms(c.query);
    ASSERT_TRUE(terms) << c.name << ": " << terms.error().text();
    EXPECT_EQ(terms->words, c.words) << c.name;
    EXPECT_EQ(terms->keys, c.keys) << c.name;
  }
  // One bad filter fails the whole query: the valid keyword "a" is not returned alongside the
  // error.
  const auto bad = search_terms(Query::builder().keyword("a").color("#12345").build());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "Invalid color");
}

// Quoting turns operators such as OR and NEAR into ordinary words, and a quote inside a word is
// doubled.
TEST(SearchTerms, EveryWordIsOneQuotedString) {
  EXPECT_EQ(match_expression({"a", "OR", "b"}), R"("a" "OR" "b")");
  EXPECT_EQ(match_expression({"NEAR", "x*"}), R"("NEAR" "x*")");
  EXPECT_EQ(match_expression({R"(say "hi")"}), R"("say ""hi""")");
  EXPECT_EQ(match_expression({}), "");
}

}  // namespace
}  // namespace tuvel_library::search
