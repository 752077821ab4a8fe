// The reading rules of front-end messages: params objects read in ascending key order, type words,
// presence, the array form of plain records, and the error texts. The messages here are small
// stand-ins shaped like the catalogue's, declared the way the catalogue declares its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/engine.h"
#include "base/json/float_text.h"
#include "base/json/parse.h"
#include "base/json/read_text.h"
#include "base/json/write.h"

namespace tuvel_base::json {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

struct Point {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
};
// The array form lets a Point be read from [10, 20] as well as from an object. The message kinds
// below do not ask for it, so an array given as their params fails with "invalid type: sequence".
inline constexpr auto kPointReader =
    record<Point>("struct Point", field("x", &Point::x, usize), field("y", &Point::y, usize))
        .with_array_form();

struct LoadEvent {
  struct More {};
  struct Before {
    std::int64_t offset;
  };
  struct Page {
    std::uint64_t page;
  };
  std::variant<More, Before, Page> value;
};
// The method word picks which alternative `value` holds. `offset` is a signed identifier and
// follows the lenient identifier rules, while `page` is an unsigned integer, for which a string or
// a negative number is an error.
inline constexpr auto kLoadEventGroup = method_group<LoadEvent>(
    "LoadEvent", unit<LoadEvent::More>("more"),
    kind<LoadEvent::Before>("before", field("offset", &LoadEvent::Before::offset, id)),
    kind<LoadEvent::Page>("page", field("page", &LoadEvent::Page::page, usize)));

struct ViewEvent {
  struct ScrollTo {
    std::uint64_t view_id;
    std::string target;
    float offset;
  };
  struct Zoom {
    std::uint64_t view_id;
    std::uint64_t factor;
    std::optional<Point> point;
  };
  std::variant<ScrollTo, Zoom> value;
};
// The order of the fields here matters only for absent ones: of several missing fields, the error
// names the one declared first, so {} reports `view_id`. Fields that are present are read in
// sorted key order instead, `offset` before `target` before `view_id`.
inline constexpr auto kViewEventGroup = method_group<ViewEvent>(
    "ViewEvent",
    kind<ViewEvent::ScrollTo>("scroll_to", field("view_id", &ViewEvent::ScrollTo::view_id, usize),
                              field("target", &ViewEvent::ScrollTo::target, text),
                              field("offset", &ViewEvent::ScrollTo::offset, f32)),
    kind<ViewEvent::Zoom>("zoom", field("view_id", &ViewEvent::Zoom::view_id, usize),
                          field("factor", &ViewEvent::Zoom::factor, usize),
                          optional_field("point", &ViewEvent::Zoom::point, kPointReader)));

struct TracingEvent {
  struct Config {
    bool enabled;
  };
  struct Save {
    std::filesystem::path path;
  };
  std::variant<Config, Save> value;
};
// With two kinds, an unknown method is answered with "expected `config` or `save`"; the three
// kinds of LoadEvent turn that into "expected one of" and a comma-separated list.
inline constexpr auto kTracingEventGroup = method_group<TracingEvent>(
    "TracingEvent",
    kind<TracingEvent::Config>("config", field("enabled", &TracingEvent::Config::enabled, boolean)),
    kind<TracingEvent::Save>("save", field("path", &TracingEvent::Save::path, path_text)));

// A message with a defaulted flag, an optional text and a required nullable id.
struct Options {
  bool keep = false;
  std::optional<std::string> note;
  std::optional<std::int64_t> at;
  Value data;
};
// The four fields differ in what may be left out. `keep` may be absent but not null, `note` may be
// either, `at` must be present but may be null, and `data` must be present and takes any value,
// null included. The text given first is what errors quote after "expected".
inline constexpr auto kOptionsReader = record<Options>(
    "struct variant ActionEvent::MoveBoard", defaulted_field("keep", &Options::keep, boolean),
    optional_field("note", &Options::note, text), field("at", &Options::at, opt_id),
    field("data", &Options::data, any));

// The whole message line's members, as the envelope hands them to a group.
template <class G>
std::string read_message(const G& group, std::string_view method, std::string_view params) {
  // Both parts are pasted in without escaping: `params` has to be valid JSON by itself, and
  // `method` must hold nothing that needs an escape in a JSON string.
  std::string line =
      "{\"method\":\"" + std::string(method) + "\",\"params\":" + std::string(params) + "}";
  auto value = parse(line);
  EXPECT_TRUE(value) << line;
  auto r = group.read(std::move(*value->if_object()));
  return r ? std::string("ok") : r.error().message();
}

TEST(MessageReading, ParamsMustBeAnObject) {
  struct Case {
    const char* params;
    const char* error;
  };
  // The kind of the whole value is checked before anything inside it, so ["x", 1] fails as a
  // sequence without a word about its elements. Keys match exactly: "Offset" and "offset " are
  // unknown keys, which are skipped whatever they hold, and `offset` itself is then missing.
  const Case cases[] = {
      {"{}", "missing field `offset`"},
      {"null", "invalid type: null, expected struct variant LoadEvent::Before"},
      {"[5]", "invalid type: sequence, expected struct variant LoadEvent::Before"},
      {R"(["x", 1])", "invalid type: sequence, expected struct variant LoadEvent::Before"},
      {R"("x")", "invalid type: string \"x\", expected struct variant LoadEvent::Before"},
      {"true", "invalid type: boolean `true`, expected struct variant LoadEvent::Before"},
      {"1.5", "invalid type: floating point `1.5`, expected struct variant LoadEvent::Before"},
      {R"({"Offset": 1, "offset ": 2})", "missing field `offset`"},
      {R"({"offset": 5, "limit": [1, {"a": null}], "x": null, "y": {}})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message(kLoadEventGroup, "before", c.params), c.error) << c.params;
  }
  // Both `view_id` and `factor` are absent here, and the error names just the first declared.
  EXPECT_EQ(read_message(kViewEventGroup, "zoom", "{}"), "missing field `view_id`");
  EXPECT_EQ(read_message(kViewEventGroup, "scroll_to", "[4]"),
            "invalid type: sequence, expected struct variant ViewEvent::ScrollTo");
}

TEST(MessageReading, TheKeyThatSortsFirstDecidesWhichErrorWins) {
  struct Case {
    const char* params;
    const char* error;
  };
  // In the first case `target` and `offset` are both wrong, and the error is that of `offset`,
  // which sorts first. The second has no `offset`, so the 3 in `target` is reported ahead of the
  // string in `view_id`. Absence is judged only after every present key has been read, which is
  // why -1 in `view_id` wins although `target` and `offset` are missing.
  const Case cases[] = {
      // "offset" < "target" < "view_id", whatever the written order.
      {R"({"view_id": 1, "target": 3, "offset": true})",
       "invalid type: boolean `true`, expected f32"},
      {R"({"view_id": "1", "target": 3})", "invalid type: integer `3`, expected a string"},
      // A wrong value wins over an absent required field, whatever their positions.
      {R"({"offset": 0.25})", "missing field `view_id`"},
      {R"({"view_id": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"target": "a"})", "missing field `view_id`"},
      {R"({"view_id": 2, "target": "a"})", "missing field `offset`"},
      {R"({"view_id": 2, "target": "", "offset": -1})", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message(kViewEventGroup, "scroll_to", c.params), c.error) << c.params;
  }
  // A repeated key reaches the reader once, with its last value.
  EXPECT_EQ(read_message(kLoadEventGroup, "page", R"({"page": "x", "page": 3})"), "ok");
}

TEST(MessageReading, PresenceAbsentNullAndDefaults) {
  auto r = read_text(kOptionsReader, R"({"at": null, "data": null})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->keep);
  EXPECT_FALSE(r->note);
  EXPECT_FALSE(r->at);
  EXPECT_TRUE(r->data.is_null());

  // The string "7" and the number 7 are the same identifier; `data` keeps its array unread, as
  // shown by writing it back.
  r = read_text(kOptionsReader, R"({"at": "7", "data": [1], "keep": true, "note": "n"})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->keep);
  EXPECT_EQ(r->note, "n");
  EXPECT_EQ(r->at, 7);
  EXPECT_EQ(to_text(r->data), "[1]");

  EXPECT_EQ(read_outcome(kOptionsReader, R"({"at": null, "data": 1, "note": null})"), "ok");
  // false is not null, so `at` holds the identifier 0 here rather than nothing.
  EXPECT_EQ(read_outcome(kOptionsReader, R"({"at": false, "data": 1})"), "ok");
  EXPECT_EQ(read_outcome(kOptionsReader, R"({"data": 1})"), "missing field `at`");
  EXPECT_EQ(read_outcome(kOptionsReader, R"({"at": 1})"), "missing field `data`");
  // A default stands in for an absent key only; an explicit null is read as a boolean and fails.
  EXPECT_EQ(read_outcome(kOptionsReader, R"({"at": 1, "data": 1, "keep": null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(read_outcome(kOptionsReader, R"({"at": 1, "data": 1, "note": 5})"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_outcome(kOptionsReader, "[1]"),
            "invalid type: sequence, expected struct variant ActionEvent::MoveBoard");
}

TEST(MessageReading, DuplicateFieldIsFoundBeforeItsValueIsRead) {
  // Under this object model a repeated key does reach the reader, where the default one passes on
  // the last value alone. Reading "x" as an identifier would fail with "invalid digit found in
  // string", so getting the duplicate error shows that the check comes first.
  EXPECT_EQ(
      read_outcome(kOptionsReader, R"({"at": 1, "at": "x", "data": 1})", ObjectModel::Document),
      "duplicate field `at`");
  // The second `x` is a valid value and no field is missing, so the repetition alone is the error.
  EXPECT_EQ(read_outcome(kPointReader, R"({"x": 1, "y": 2, "x": 1})", ObjectModel::Document),
            "duplicate field `x`");
}

// Each type word on its own: the value read, or the error text.
template <class R>
std::function<std::string(std::string_view)> shown(R reader) {
  // The reader is captured by value, so the function stays usable after shown() returns. Wrapping
  // it in std::function hides the reader's type, which lets readers of different results share one
  // map.
  return [reader](std::string_view text) -> std::string {
    auto r = read_text(reader, text);
    // The prefix keeps a failure apart from a text that was read successfully.
    if (!r) return "error: " + r.error().message();
    using T = typename R::value_type;
    const T& v = *r;
    // Only the branch chosen for T is compiled, so each may use calls that other types lack. bool
    // has to be tested before is_integral_v, which it also satisfies; std::to_string(true) would
    // give "1" instead of "true".
    if constexpr (std::is_same_v<T, std::string>) {
      return v;
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
      return v.string();
    } else if constexpr (std::is_same_v<T, bool>) {
      return v ? "true" : "false";
    } else if constexpr (std::is_same_v<T, float>) {
      return float_plain_text(v);
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
      return v ? std::to_string(*v) : "none";
    } else if constexpr (std::is_same_v<T, Value>) {
      return to_text(v);
    } else if constexpr (std::is_integral_v<T>) {
      return std::to_string(v);
    } else {
      // What remains are the lists: the elements are joined by commas inside brackets, so the
      // identifiers 1, 2, 1 give "[1,2,1]" and an empty list gives "[]".
      std::string out;
      for (const auto& e : v) {
        out += out.empty() ? "" : ",";
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::string>) {
          // Texts go in without quotes, so ["a", "a"] is shown as [a,a].
          out += e;
        } else {
          out += std::to_string(e);
        }
      }
      return "[" + out + "]";
    }
  };
}

TEST(MessageReading, TypeWords) {
  const std::map<std::string, std::function<std::string(std::string_view)>> readers = {
      {"unsigned integer", shown(usize)},
      {"identifier", shown(id)},
      {"optional identifier", shown(opt_id)},
      {"identifier list", shown(id_list)},
      {"text", shown(text)},
      {"path text", shown(path_text)},
      {"boolean", shown(boolean)},
      {"float", shown(f32)},
      {"list of text", shown(text_list)},
      {"any", shown(any)},
  };
  struct Case {
    const char* word;
    const char* json;
    const char* result;
  };
  // A negative integer is an "invalid value" for usize, being an integer out of range, while a
  // value of another kind is an "invalid type". 18446744073709551616 is 2^64, one above the
  // largest usize; it arrives as floating point and is printed as 18446744073709552000. The path
  // case is escaped twice, once for C++ and once for JSON, and stands for C:\t with a single
  // backslash. Objects read as `any` come back with sorted keys, `a` before `b`.
  const Case cases[] = {
      {"unsigned integer", "0", "0"},
      {"unsigned integer", "18446744073709551615", "18446744073709551615"},
      {"unsigned integer", "\"5\"", "error: invalid type: string \"5\", expected usize"},
      {"unsigned integer", "-1", "error: invalid value: integer `-1`, expected usize"},
      {"unsigned integer", "1.0", "error: invalid type: floating point `1`, expected usize"},
      {"unsigned integer", "18446744073709551616",
       "error: invalid type: floating point `18446744073709552000`, expected usize"},
      {"unsigned integer", "null", "error: invalid type: null, expected usize"},
      {"unsigned integer", "[]", "error: invalid type: sequence, expected usize"},
      {"identifier", "\"42\"", "42"},
      {"identifier", "42", "42"},
      {"identifier", "\"+42\"", "42"},
      {"identifier", "\"-42\"", "-42"},
      {"identifier", "\"4x\"", "error: invalid digit found in string"},
      {"identifier", "\"\"", "error: cannot parse integer from empty string"},
      {"identifier", "\"-\"", "error: cannot parse integer from empty string"},
      {"identifier", "1.5", "0"},
      {"identifier", "true", "0"},
      {"identifier", "null", "0"},
      {"identifier", "{}", "0"},
      {"optional identifier", "null", "none"},
      {"optional identifier", "false", "0"},
      {"optional identifier", "\"5\"", "5"},
      {"optional identifier", "\"x\"", "error: invalid digit found in string"},
      {"identifier list", R"(["1", "2", "1"])", "[1,2,1]"},
      {"identifier list", "[1, 2]", "[0,0]"},
      {"identifier list", "[]", "[]"},
      {"identifier list", R"(["1", "x"])", "error: invalid digit found in string"},
      {"identifier list", "\"1\"", "error: invalid type: string \"1\", expected a sequence"},
      {"text", "\"\"", ""},
      {"text", "null", "error: invalid type: null, expected a string"},
      {"text", "5", "error: invalid type: integer `5`, expected a string"},
      {"path text", "\"C:\\\\t\"", "C:\\t"},
      {"path text", "5", "error: invalid type: integer `5`, expected path string"},
      {"boolean", "false", "false"},
      {"boolean", "1", "error: invalid type: integer `1`, expected a boolean"},
      {"boolean", "\"true\"", "error: invalid type: string \"true\", expected a boolean"},
      {"float", "3", "3"},
      {"float", "-1", "-1"},
      {"float", "0.25", "0.25"},
      {"float", "\"3\"", "error: invalid type: string \"3\", expected f32"},
      {"list of text", R"(["a", "a"])", "[a,a]"},
      {"list of text", "null", "error: invalid type: null, expected a sequence"},
      {"list of text", "{}", "error: invalid type: map, expected a sequence"},
      {"list of text", R"(["a", 1])", "error: invalid type: integer `1`, expected a string"},
      {"any", R"({"b": [1, {"a": null}], "a": 1.5})", R"({"a":1.5,"b":[1,{"a":null}]})"},
      {"any", "null", "null"},
  };
  for (const Case& c : cases) {
    // at() throws for a word that is not in the map, so a misspelt case fails instead of being
    // passed over.
    EXPECT_EQ(readers.at(c.word)(c.json), c.result) << c.word << " " << c.json;
  }
}

TEST(MessageReading, PlainRecordArrayForm) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  // Elements are read one by one before the length is judged: ["x"] is reported for its wrong
  // first element, not for being too short. A short array names the struct in its error, a long
  // one only the number of elements. An extra key such as `z` is ignored in the object form, but
  // an extra element is an error in the array form.
  const Case cases[] = {
      {"[10, 20]", "ok"},
      {R"({"x": 10, "y": 20, "z": 1})", "ok"},
      {"[]", "invalid length 0, expected struct Point with 2 elements"},
      {"[1]", "invalid length 1, expected struct Point with 2 elements"},
      {"[1, 2, 3]", "invalid length 3, expected 2 elements in sequence"},
      {"[-1, 20]", "invalid value: integer `-1`, expected usize"},
      {"[\"x\"]", "invalid type: string \"x\", expected usize"},
      {R"({"x": 10})", "missing field `y`"},
      {"{}", "missing field `x`"},
      {"7", "invalid type: integer `7`, expected struct Point"},
      {"true", "invalid type: boolean `true`, expected struct Point"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_outcome(kPointReader, c.json), c.outcome) << c.json;

  // The array form also works for a nested record, and its error comes up unchanged, without
  // naming the `point` field.
  EXPECT_EQ(read_message(kViewEventGroup, "zoom", R"({"view_id": 1, "factor": 50, "point": [1]})"),
            "invalid length 1, expected struct Point with 2 elements");
  // The complete `point` does not help: `factor` is required and its absence still fails the
  // message.
  EXPECT_EQ(read_message(kViewEventGroup, "zoom", R"({"view_id": 1, "point": {"x": 1, "y": 2}})"),
            "missing field `factor`");
  // For an optional field null counts as absent, so Point's reader never gets to reject it.
  EXPECT_EQ(read_message(kViewEventGroup, "zoom", R"({"view_id": 1, "factor": 50, "point": null})"),
            "ok");
}

TEST(MessageReading, VariantNames) {
  // Method names match exactly, including case and spaces. The name is checked before the params:
  // {} lacks the `path` that `save` requires, yet the error is about the name.
  EXPECT_EQ(read_message(kTracingEventGroup, "Save", "{}"),
            "unknown variant `Save`, expected `config` or `save`");
  EXPECT_EQ(read_message(kTracingEventGroup, "save ", "{}"),
            "unknown variant `save `, expected `config` or `save`");
  // A prefix is no match either, and the known names are listed in the order in which the group
  // declares them.
  EXPECT_EQ(read_message(kLoadEventGroup, "mor", "null"),
            "unknown variant `mor`, expected one of `more`, `before`, `page`");
  // Once the name is known, the error is that of the field alone and mentions neither the group
  // nor the method.
  EXPECT_EQ(read_message(kTracingEventGroup, "config", R"({"enabled": 1})"),
            "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace tuvel_base::json
