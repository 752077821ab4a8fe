#include "library/facade/tags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_library {
namespace {

TEST(JoinTagsTest, KeepsDistinctNamesAtTheirFirstPlace) {
  struct Case {
    std::vector<std::string> names;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{"cat", "dog", "cat"}, "cat|dog"},
           {{"Cat", "cat"}, "Cat|cat"},
           {{}, ""},
           {{"", "a", ""}, "|a"},
           {{" a", "a "}, " a|a "},
           // A separator inside a name splits it; the pieces count as names of their own.
           {{"a|b", "a", "b|c"}, "a|b|c"},
           {{"x", "|x|"}, "x|"},
       }) {
    EXPECT_EQ(join_tags(c.names), c.text);
  }
}

}  // namespace
}  // namespace tuvel_library
