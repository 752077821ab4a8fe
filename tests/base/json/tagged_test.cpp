// Externally tagged kinds ("timeline", {"keyword": "cats"}) and the array form of a method group,
// with stand-in types shaped like the filter of a pin search and a library event.

#include "base/json/tagged.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/json/engine.h"
#include "base/json/parse.h"
#include "base/json/read_text.h"

namespace tuvel_base::json {
namespace {

using tuvel_test::read_outcome;

// The three payloads have the same shape, so the variant's alternative is the only thing that
// tells a keyword from a tag or a color.
struct Filter {
  struct Keyword {
    std::string text;
  };
  struct Tag {
    std::string text;
  };
  struct Color {
    std::string text;
  };
  std::variant<Keyword, Tag, Color> value;
};
// A newtype takes the value under its name as the whole payload, so {"tag": "cats"} gives the text
// directly, with no inner object of fields.
inline constexpr auto kFilterReader = externally_tagged<Filter>(
    "Filter", newtype<Filter::Keyword>("keyword", text), newtype<Filter::Tag>("tag", text),
    newtype<Filter::Color>("color", text));

// A plain enum, so the reader yields the enumerator itself and not a struct around a variant. The
// unit entries below therefore name the value to return as well as the text.
enum class Mode { Waterfall, Timeline };
inline constexpr auto kModeReader = externally_tagged<Mode>(
    "Mode", unit("waterfall", Mode::Waterfall), unit("timeline", Mode::Timeline));

TEST(ExternallyTagged, NewtypeKinds) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // The checks run from the outside in: first string or map, then exactly one key, then a known
  // name, then the payload. So "keywords" fails on its name, while "tag" has a known name and
  // fails because a bare string carries no payload.
  const Case cases[] = {
      {R"({"tag": "cats"})", "ok"},
      {R"({"color": ""})", "ok"},
      {"7", "invalid type: integer `7`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"tag": "a", "color": "b"})", "invalid value: map, expected map with a single key"},
      {R"({"Tag": "a"})", "unknown variant `Tag`, expected one of `keyword`, `tag`, `color`"},
      {R"("keywords")", "unknown variant `keywords`, expected one of `keyword`, `tag`, `color`"},
      {R"("tag")", "invalid type: unit variant, expected newtype variant"},
      {R"({"color": 3})", "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_outcome(kFilterReader, c.json), c.outcome) << c.json;

  // The list holds two equal tags to show that a list keeps repeats.
  auto list = tuvel_test::read_text(list_of(kFilterReader),
                                    R"([{"tag": "a"}, {"tag": "a"}, {"keyword": "k"}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  // std::get throws when another alternative is held, so this line checks the kind as well as the
  // text.
  EXPECT_EQ(std::get<Filter::Tag>((*list)[1].value).text, "a");
  EXPECT_EQ(std::get<Filter::Keyword>((*list)[2].value).text, "k");
  // Reading stops at the first bad element: the error is about the 7, not about the {} after it,
  // which would give the single key text.
  EXPECT_EQ(read_outcome(list_of(kFilterReader), R"([{"tag": "a"}, 7, {}])"),
            "invalid type: integer `7`, expected string or map");
}

TEST(ExternallyTagged, UnitKinds) {
  // A unit kind may be written as its bare name or as a map from the name to null, and both give
  // the same enumerator. Anything else attached to the name, even an empty map, is refused.
  EXPECT_EQ(tuvel_test::read_text(kModeReader, R"("timeline")"), Mode::Timeline);
  EXPECT_EQ(tuvel_test::read_text(kModeReader, R"({"timeline": null})"), Mode::Timeline);
  EXPECT_EQ(tuvel_test::read_text(kModeReader, R"("waterfall")"), Mode::Waterfall);
  EXPECT_EQ(read_outcome(kModeReader, R"("Timeline")"),
            "unknown variant `Timeline`, expected `waterfall` or `timeline`");
  EXPECT_EQ(read_outcome(kModeReader, R"({"timeline": 1})"),
            "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read_outcome(kModeReader, R"({"timeline": {}})"), "invalid type: map, expected unit");
  // The name is read before what is attached to it.
  EXPECT_EQ(read_outcome(kModeReader, R"({"grid": 1})"),
            "unknown variant `grid`, expected `waterfall` or `timeline`");
}

// One kind without data and one with a 32-bit counter, enough to check params that may be absent
// and params that must be there.
struct LibraryEvent {
  struct Refresh {};
  struct Progress {
    std::int32_t done;
  };
  std::variant<Refresh, Progress> value;
};
// Here the name sits under method and the payload under params, instead of side by side in one
// object. Error texts call the kind Event::TaskProgress, which follows the string task_progress
// and not the C++ name Progress.
inline constexpr auto kLibraryEventGroup = method_group<LibraryEvent>(
    "Event", unit<LibraryEvent::Refresh>("refresh"),
    kind<LibraryEvent::Progress>("task_progress",
                                 field("done", &LibraryEvent::Progress::done, i32)));

TEST(MethodGroup, ObjectAndArrayForms) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // For refresh, params may be absent or null, but not {}. The array form counts every element,
  // method included, so one with a third element reports length 3, unlike the internally tagged
  // form, which leaves its tag out. Numbers are strict: 3.0 is refused for being a floating point
  // value although it is whole, and 2147483648 is one more than an i32 can hold.
  const Case cases[] = {
      {R"({"params": {"done": 1}, "method": "task_progress", "ns": 1})", "ok"},
      {R"({"method": "refresh"})", "ok"},
      {R"({"method": "refresh", "params": null})", "ok"},
      {R"({"method": "refresh", "params": {}})",
       "invalid type: map, expected unit variant Event::Refresh"},
      {R"({"method": "task_progress"})", "missing field `params`"},
      {R"({"params": {}})", "missing field `method`"},
      {R"({"method": 1, "params": {}})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"method": "task_progress", "params": {"done": 3.0}})",
       "invalid type: floating point `3`, expected i32"},
      {R"({"method": "task_progress", "params": {"done": 2147483648}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"(["task_progress", {"done": 1}])", "ok"},
      {"[]", "invalid length 0, expected adjacently tagged enum Event"},
      {R"(["task_progress"])", "invalid length 1, expected adjacently tagged enum Event"},
      {R"(["task_progress", {"done": 1}, 3])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["task_progress", [1]])",
       "invalid type: sequence, expected struct variant Event::TaskProgress"},
      {"null", "invalid type: null, expected adjacently tagged enum Event"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_outcome(kLibraryEventGroup, c.json), c.outcome) << c.json;
}

TEST(ErrorTexts, DescriptionsAndNameLists) {
  struct Case {
    const char* json;
    const char* description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1`"},
      {"-0.0", "floating point `-0`"},
      {"1e21", "floating point `1000000000000000000000`"},
      {"2.5e-7", "floating point `0.00000025`"},
      {R"("x")", "string \"x\""},
      {R"("q\"s'b\\t\tn\nr\r\u0001\u007f\u0085\u00e9")",
       "string \"q\\\"s\\'b\\\\t\\tn\\nr\\r\\u{1}\\u{7f}\\u{85}\xc3\xa9\""},
      {"[1]", "sequence"},
      {R"({"a": 1})", "map"},
  };
  // The parse result is dereferenced unchecked, so each text in the table has to be valid JSON.
  for (const Case& c : cases) EXPECT_EQ(describe(*parse(c.json)), c.description) << c.json;

  // The wording depends on the count: one name stands alone, two are joined by "or", and from
  // three on the list starts with "one of".
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(Error::unknown_variant("x", one).message(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(Error::unknown_variant("x", two).message(), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(Error::unknown_variant("x", three).message(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
}  // namespace tuvel_base::json
