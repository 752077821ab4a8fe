/*
 * Checks the JSON form of a layout in both directions. Text is parsed into a document value, and
 * Layout::deserialize turns that into a Layout or an error whose message is compared word for
 * word. Tables hold the accepted and the refused input, and the last test writes a layout and
 * reads it back.
 */
#include "library/config/layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_library::config {
namespace {

json::Result<Layout> read(std::string_view text) {
  auto v = json::parse(text, json::ObjectModel::Document);
  if (!v) return std::unexpected(std::move(v.error()));
  return Layout::deserialize(std::move(*v));
}

Layout timeline(std::uint64_t zoom = default_pin_cell_zoom_factor()) {
  Layout l;
  l.mode = "timeline";
  l.pin_cell_zoom_factor = zoom;
  return l;
}

TEST(LayoutTest, ReadsObjectsAndArraysWithDefaults) {
  struct Case {
    std::string text;
    Layout expected;
  };
  // An absent key or trailing array element keeps its default, and an unknown key is skipped. The
  // last row fixes the defaults themselves: spelled out in full it equals timeline(), so the zoom
  // is 50 and both widths are 220.
  const std::vector<Case> cases = {
      {"{}", Layout{}},
      {R"({"mode":"timeline"})", timeline()},
      {R"({"pin_cell_zoom_factor":70,"mode":"timeline","other":[1]})", timeline(70)},
      {"[]", Layout{}},
      {R"(["timeline",70])", timeline(70)},
      {R"(["timeline",50,true,true,220,220])", timeline()},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
}

TEST(LayoutTest, RefusesWrongValuesRepeatsAndLongArrays) {
  struct Case {
    std::string text;
    std::string error;
  };
  // An array may be shorter than the six fields but not longer: a seventh element refuses the
  // whole array.
  const std::vector<Case> cases = {
      {R"({"sidebar_width":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"sidebar_width":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"show_sidebar":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"mode":7})", "invalid type: integer `7`, expected a string"},
      {R"({"mode":"a","mode":"b"})", "duplicate field `mode`"},
      {R"(["w",1,true,true,1,1,1])", "invalid length 7, expected 6 elements in sequence"},
      {"true", "invalid type: boolean `true`, expected struct Layout"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(LayoutTest, WritesItsFieldsInOrderAndReadsThemBack) {
  Layout l = timeline(65);
  // False and 0 stand against defaults of true and 220, so a writer that left such values out
  // would be noticed.
  l.show_inspector = false;
  l.sidebar_width = 0;
  const std::string text = json::to_text(l.to_json(), json::KeyOrder::AsStored);
  EXPECT_EQ(text,
            R"({"mode":"timeline","pin_cell_zoom_factor":65,"show_sidebar":true,)"
            R"("show_inspector":false,"sidebar_width":0,"inspector_width":220})");
  EXPECT_EQ(read(text).value(), l);
}

}  // namespace
}  // namespace tuvel_library::config
