/*
 * Checks how window and view messages are read from JSON parameters: the event value a method
 * gives, the inputs accepted, and the exact error text for the others. The Methods tests pass
 * tables of names, sample parameters and expected events to check_group. Edge cases go through
 * check_fields, whose rows end in the expected error or in "ok". Where the decoded value itself
 * matters, as for the optional zoom point, the test calls read_message and looks into the event.
 * The tests share no state.
 */
#include <gtest/gtest.h>

#include "core/rpc/view_event.h"
#include "core/rpc/window_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;
using W = WindowEvent;
using V = ViewEvent;

// A connect carries four of the six sizes of a resize, without the two panel widths. Disconnect
// has no parameters, so its text and its key list are both empty.
TEST(WindowEvents, Methods) {
  // The events are built by position, so the values must follow the order of the struct's members.
  // Resize uses 1 to 6, all different, so that two swapped fields give an unequal event.
  check_group<WindowEvent>("window", "WindowEvent",
              {
                  {"scroll", "Scroll", R"({"x": 0, "y": 1200})", {"x", "y"}, W{W::Scroll{0, 1200}}},
                  {"resize",
                   "Resize",
                   R"({"width": 1, "height": 2, "navbar_height": 3, "sidebar_width": 4,
               "inspector_width": 5, "scrollbar_width": 6})",
                   {"width", "height", "navbar_height", "sidebar_width", "inspector_width",
                    "scrollbar_width"},
                   W{W::Resize{1, 2, 3, 4, 5, 6}}},
                  {"layout",
                   "Layout",
                   R"({"mode": "timeline", "show_sidebar": true, "show_inspector": false})",
                   {"mode", "show_sidebar", "show_inspector"},
                   W{W::Layout{LayoutMode::Timeline, true, false}}},
                  {"connect",
                   "Connect",
                   R"({"width": 800, "height": 600, "navbar_height": 64, "scrollbar_width": 0})",
                   {"width", "height", "navbar_height", "scrollbar_width"},
                   W{W::Connect{800, 600, 64, 0}}},
                  {"disconnect", "Disconnect", "", {}, W{W::Disconnect{}}},
              });
}

// Sizes must be whole and not negative, up to 18446744073709551615, the largest 64-bit unsigned
// value. The mode may be a string or a map with one key whose value is null; case counts, so
// "Timeline" is refused.
TEST(WindowEvents, FieldsAndLayoutMode) {
  // Some rows hold two faults, to fix which one is reported: in {"grid": 1} it is the unknown
  // name, not the value that is no unit. Connect ignores keys it does not have, whatever their
  // type, so a string as sidebar_width is "ok" there.
  check_fields(
      "window",
      {
          {"scroll", R"({"x": -1, "y": 0})", "invalid value: integer `-1`, expected usize"},
          {"scroll", R"({"x": 1.5, "y": 0})", "invalid type: floating point `1.5`, expected usize"},
          {"scroll", R"({"x": 0, "y": 18446744073709551615})", "ok"},
          // "height" sorts before "width".
          {"resize",
           R"({"width": "a", "height": "b", "navbar_height": 3, "sidebar_width": 4,
               "inspector_width": 5, "scrollbar_width": 6})",
           "invalid type: string \"b\", expected usize"},
          {"resize", R"({"width": 1})", "missing field `height`"},
          {"connect",
           R"({"width": 1, "height": 2, "navbar_height": 3, "scrollbar_width": 4,
               "sidebar_width": "x", "inspector_width": null})",
           "ok"},
          {"layout",
           R"({"mode": {"timeline": null}, "show_sidebar": true, "show_inspector": true})", "ok"},
          {"layout", R"({"mode": "Timeline", "show_sidebar": true, "show_inspector": true})",
           "unknown variant `Timeline`, expected `waterfall` or `timeline`"},
          {"layout", R"({"mode": "grid", "show_sidebar": true, "show_inspector": true})",
           "unknown variant `grid`, expected `waterfall` or `timeline`"},
          {"layout", R"({"mode": 1, "show_sidebar": true, "show_inspector": true})",
           "invalid type: integer `1`, expected string or map"},
          {"layout", R"({"mode": {}, "show_sidebar": true, "show_inspector": true})",
           "invalid value: map, expected map with a single key"},
          {"layout",
           R"({"mode": {"timeline": null, "waterfall": null}, "show_sidebar": true,
               "show_inspector": true})",
           "invalid value: map, expected map with a single key"},
          {"layout", R"({"mode": {"timeline": 1}, "show_sidebar": true, "show_inspector": true})",
           "invalid type: integer `1`, expected unit"},
          {"layout", R"({"mode": {"grid": 1}, "show_sidebar": true, "show_inspector": true})",
           "unknown variant `grid`, expected `waterfall` or `timeline`"},
          {"layout", R"({"mode": "waterfall", "show_sidebar": 1, "show_inspector": true})",
           "invalid type: integer `1`, expected a boolean"},
          {"scroll", "[0, 0]",
           "invalid type: sequence, expected struct variant WindowEvent::Scroll"},
      });
}

// The key lists name what must be present: zoom's leaves out "point", which may be absent. The
// offset 0.25 has an exact float form, so it can be compared for equality.
TEST(ViewEvents, Methods) {
  // Five zoom methods take the same parameters and the same id 4, so only the type held in the
  // event shows a name mapped to the wrong one.
  check_group<ViewEvent>("view", "ViewEvent",
              {
                  {"scroll",
                   "Scroll",
                   R"({"view_id": 1, "x": 0, "y": 2400})",
                   {"view_id", "x", "y"},
                   V{V::Scroll{1, 0, 2400}}},
                  {"resize",
                   "Resize",
                   R"({"view_id": 2, "width": 800, "height": 600})",
                   {"view_id", "width", "height"},
                   V{V::Resize{2, 800, 600}}},
                  {"scroll_to",
                   "ScrollTo",
                   R"({"view_id": 1, "target": "2019-03", "offset": 0.25})",
                   {"view_id", "target", "offset"},
                   V{V::ScrollTo{1, "2019-03", 0.25f}}},
                  {"zoom",
                   "Zoom",
                   R"({"view_id": 1, "factor": 50, "point": {"x": 10, "y": 20}})",
                   {"view_id", "factor"},
                   V{V::Zoom{1, 50, Point{10, 20}}}},
                  {"zoom_in", "ZoomIn", R"({"view_id": 4})", {"view_id"}, V{V::ZoomIn{4}}},
                  {"zoom_out", "ZoomOut", R"({"view_id": 4})", {"view_id"}, V{V::ZoomOut{4}}},
                  {"zoom_fit", "ZoomFit", R"({"view_id": 4})", {"view_id"}, V{V::ZoomFit{4}}},
                  {"zoom_fit_width",
                   "ZoomFitWidth",
                   R"({"view_id": 4})",
                   {"view_id"},
                   V{V::ZoomFitWidth{4}}},
                  {"zoom_one", "ZoomOne", R"({"view_id": 4})", {"view_id"}, V{V::ZoomOne{4}}},
              });
}

// An absent point and a null one both read as no point. An array is taken by position, x then y,
// and a map may hold further keys, such as z, which are dropped.
TEST(ViewEvents, ZoomPoint) {
  const std::pair<const char*, std::optional<Point>> points[] = {
      {R"({"view_id": 1, "factor": 50})", std::nullopt},
      {R"({"view_id": 1, "factor": 50, "point": null})", std::nullopt},
      {R"({"view_id": 1, "factor": 50, "point": [10, 20]})", Point{10, 20}},
      {R"({"view_id": 1, "factor": 50, "point": {"x": 10, "y": 20, "z": 1}})", Point{10, 20}},
  };
  for (const auto& [params, point] : points) {
    auto m = read_message<ViewEvent>("view", "zoom", params);
    // A failed read ends the test here, since the next line looks into the message.
    ASSERT_TRUE(m) << params;
    // std::get throws if the event holds another alternative than Zoom.
    EXPECT_EQ(std::get<V::Zoom>(m->value).point, point) << params;
  }
  // An empty map is reported as lacking x, a map with only x as lacking y. Arrays of the wrong
  // length have two wordings: too short names struct Point, too long speaks of elements in
  // sequence. A valid point does not make up for a missing factor.
  check_fields(
      "view",
      {
          {"zoom", R"({"view_id": 1, "factor": 50, "point": {"x": 10}})", "missing field `y`"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": {}})", "missing field `x`"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": []})",
           "invalid length 0, expected struct Point with 2 elements"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": [10]})",
           "invalid length 1, expected struct Point with 2 elements"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": [10, 20, 30]})",
           "invalid length 3, expected 2 elements in sequence"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": [-1, 20]})",
           "invalid value: integer `-1`, expected usize"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": 7})",
           "invalid type: integer `7`, expected struct Point"},
          {"zoom", R"({"view_id": 1, "factor": 50, "point": true})",
           "invalid type: boolean `true`, expected struct Point"},
          {"zoom", R"({"view_id": 1, "point": {"x": 1, "y": 2}})", "missing field `factor`"},
      });
}

// Numbers are not read from strings, but a whole number is accepted for the float offset, which
// may also be negative, unlike x and y.
TEST(ViewEvents, Fields) {
  // Case counts in keys too: "View_id" is not taken for view_id, which is then missing. An extra
  // key, such as factor on zoom_fit, does no harm.
  check_fields("view", {
                           {"scroll", R"({"view_id": 1, "x": 0, "y": -5})",
                            "invalid value: integer `-5`, expected usize"},
                           {"scroll", R"({"view_id": "1", "x": 0, "y": 0})",
                            "invalid type: string \"1\", expected usize"},
                           {"scroll_to", R"({"view_id": 1, "target": "a", "offset": 1})", "ok"},
                           {"scroll_to", R"({"view_id": 1, "target": "a", "offset": -1})", "ok"},
                           {"scroll_to", R"({"view_id": 1, "target": 3, "offset": 0})",
                            "invalid type: integer `3`, expected a string"},
                           // "offset" sorts before "target".
                           {"scroll_to", R"({"view_id": 1, "target": 3, "offset": true})",
                            "invalid type: boolean `true`, expected f32"},
                           {"scroll_to", R"({"view_id": 1, "target": "a", "offset": "3"})",
                            "invalid type: string \"3\", expected f32"},
                           {"zoom_fit", R"({"view_id": 4, "factor": 9})", "ok"},
                           {"zoom_in", R"({"View_id": 4})", "missing field `view_id`"},
                       });
}

}  // namespace
}  // namespace tuvel_core::rpc
