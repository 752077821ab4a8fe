/*
 * A Filter is written as JSON, read back and compared, with keyword, tag and color as its three
 * variants. The JSON form is an object with one key, the variant's name, and the text as its
 * value. Further tests fix which error a malformed filter gives and show that the variant counts
 * in equality and in the debug form.
 */
#include "library/store/filter.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "base/json/read_text.h"
#include "base/json/write.h"

namespace tuvel_library::models {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

TEST(Filters, JsonForm) {
  const std::pair<Filter, const char*> filters[] = {
      {Filter::keyword("cats"), R"({"keyword":"cats"})"},
      {Filter::tag(""), R"({"tag":""})"},
      {Filter::color("#ff0000"), R"({"color":"#ff0000"})"},
  };
  for (const auto& [filter, text] : filters) {
    EXPECT_EQ(json::to_text(filter.to_json()), text);
    // Reading back what was written must give an equal filter, also for the empty tag text.
    auto back = read_text(json::nested<Filter>, text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, filter);
  }
  // Equal filters in a list are both kept, in their order.
  const std::vector<Filter> list = {Filter::tag("a"), Filter::tag("a")};
  EXPECT_EQ(json::to_text(filters_to_json(list)), R"([{"tag":"a"},{"tag":"a"}])");
  EXPECT_EQ(json::to_text(opt_filter_to_json(std::nullopt)), "null");
}

TEST(Filters, ReadErrorsInOrderOfChecks) {
  // The checks run from the outside in: string or map, then exactly one key, then a known name,
  // then the content. So {"x": 1, "y": 2} fails on its two keys before the unknown names matter,
  // and a bare "color" passes the name check but fails for having no text.
  const std::pair<const char*, const char*> cases[] = {
      {"null", "invalid type: null, expected string or map"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {R"([{"tag": "a"}])", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"x": 1, "y": 2})", "invalid value: map, expected map with a single key"},
      {R"({"Color": "red"})", "unknown variant `Color`, expected one of `keyword`, `tag`, `color`"},
      {R"("tags")", "unknown variant `tags`, expected one of `keyword`, `tag`, `color`"},
      {R"("color")", "invalid type: unit variant, expected newtype variant"},
      {R"({"color": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"keyword": null})", "invalid type: null, expected a string"},
  };
  for (const auto& [text, outcome] : cases) EXPECT_EQ(read_outcome(json::nested<Filter>, text), outcome);
}

TEST(Filters, EqualityHashAndDebugForm) {
  std::unordered_set<Filter> set = {Filter::keyword("a"), Filter::tag("a"), Filter::color("a"),
                                    Filter::tag("b")};
  // Three of the four share the text "a", so a size of 4 shows that equality looks at the variant
  // as well.
  EXPECT_EQ(set.size(), 4u);
  EXPECT_TRUE(set.contains(Filter::tag("a")));
  EXPECT_FALSE(set.contains(Filter::tag("A")));
  EXPECT_NE(Filter::tag("a"), Filter::color("a"));
  EXPECT_EQ(Filter::tag("a").kind(), Filter::Kind::Tag);
  EXPECT_EQ(Filter::keyword("big \"cat\"").to_string(), R"(Keyword("big \"cat\""))");
  EXPECT_EQ(Filter::color("#fff").to_string(), R"(Color("#fff"))");
}

}  // namespace
}  // namespace tuvel_library::models
