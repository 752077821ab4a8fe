/*
 * Checks how "router", "routing" and "page" notifications are read, with the weight on values
 * nested in their params: a whole route and lists of filters. The Methods tests run each group's
 * table through check_group, and the check_fields tests make sure that an error found deep inside
 * a route or a filter comes out with its own text. The filter methods exist in two of the groups,
 * so their list errors are written once and run for both.
 */
#include <gtest/gtest.h>

#include "core/rpc/page_event.h"
#include "core/rpc/router_event.h"
#include "core/rpc/routing_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using router::route::Route;
using router::route::RouteMatch;
using testing::check_fields;
using testing::check_group;
using testing::read_message;
using RE = RouterEvent;
using R = RoutingEvent;
using P = PageEvent;

// Builds the expected route directly, without the JSON reader, so the tables compare a decoded
// route with a value made independently of it.
Route board_route(std::uint64_t id, std::int64_t board, bool modal) {
  return Route{id, RouteMatch{RouteMatch::PinsBoard{board}}, modal};
}

TEST(RouterEvents, Methods) {
  // The replace row gives every member of the route, while the push row leaves out id and modal,
  // which then read as 0 and false. The board_id is accepted as the text "42" and as the number 7
  // alike. The line break inside the raw string is plain JSON whitespace.
  check_group<RouterEvent>("router", "RouterEvent",
              {
                  {"switch", "Switch", R"({"name": "pins"})", {"name"}, RE{RE::Switch{"pins"}}},
                  {"replace",
                   "Replace",
                   R"({"route": {"id": 3, "page": "pins_board", "params": {"board_id": "42"},
                         "modal": true}})",
                   {"route"},
                   RE{RE::Replace{board_route(3, 42, true)}}},
                  {"push",
                   "Push",
                   R"({"route": {"page": "pins_board", "params": {"board_id": 7}}})",
                   {"route"},
                   RE{RE::Push{board_route(0, 7, false)}}},
                  {"backward", "Backward", "", {}, RE{RE::Backward{}}},
                  {"forward", "Forward", "", {}, RE{RE::Forward{}}},
                  {"close_modal", "CloseModal", "", {}, RE{RE::CloseModal{}}},
                  {"do_close_modal", "DoCloseModal", "", {}, RE{RE::DoCloseModal{}}},
                  {"clear", "Clear", "", {}, RE{RE::Clear{}}},
                  {"refresh", "Refresh", "", {}, RE{RE::Refresh{}}},
              });
}

TEST(RouterEvents, RouteErrorsPassThrough) {
  // The texts carry no hint of the method around the route. The route's own id is stricter than
  // its board_id: "3" is refused here, while "42" was accepted as a board above. A route without a
  // page is incomplete, even if it has an id.
  check_fields(
      "router",
      {
          {"switch", R"({"name": "pins", "other": [1, 2]})", "ok"},
          {"switch", R"({"name": 5})", "invalid type: integer `5`, expected a string"},
          {"push", R"({"route": ["pins_all"]})", "invalid type: sequence, expected struct Route"},
          {"replace", R"({"route": {"page": "index", "modal": 1}})",
           "invalid type: integer `1`, expected a boolean"},
          {"replace", R"({"route": {"page": "index", "id": "3"}})",
           "invalid type: string \"3\", expected usize"},
          {"replace", R"({"route": {"id": 3}})", "missing field `page`"},
          {"Refresh", "null",
           "unknown variant `Refresh`, expected one of `switch`, `replace`, `push`, "
           "`backward`, `forward`, `close_modal`, `do_close_modal`, `clear`, `refresh`"},
      });
}

TEST(RoutingEvents, Methods) {
  using tuvel_library::models::Filter;
  // Equal filters are not merged: two "sky" tags in the list must give two entries. Empty values
  // are not missing ones, so del_filters takes an empty list and add_tag an empty string. The
  // expected DelFilters{} stands for that empty list.
  check_group<RoutingEvent>("routing", "RoutingEvent",
      {
          {"add_filters",
           "AddFilters",
           R"({"filters": [{"tag": "sky"}, {"tag": "sky"}]})",
           {"filters"},
           R{R::AddFilters{{Filter::tag("sky"), Filter::tag("sky")}}}},
          {"set_filters",
           "SetFilters",
           R"({"filters": [{"keyword": "cat"}, {"color": "#fff"}]})",
           {"filters"},
           R{R::SetFilters{{Filter::keyword("cat"), Filter::color("#fff")}}}},
          {"del_filters", "DelFilters", R"({"filters": []})", {"filters"}, R{R::DelFilters{}}},
          {"clear_filters", "ClearFilters", "", {}, R{R::ClearFilters{}}},
          {"sync_state", "SyncState", "", {}, R{R::SyncState{}}},
          {"add_tag", "AddTag", R"({"tag": ""})", {"tag"}, R{R::AddTag{""}}},
          {"add_color",
           "AddColor",
           R"({"color": "#ff0000"})",
           {"color"},
           R{R::AddColor{"#ff0000"}}},
      });
}

TEST(PageEvents, Methods) {
  using tuvel_library::models::Filter;
  // The filter rows are repeated because PageEvent is a type of its own with its own list of
  // names; the routing table would not notice a method lost here. An empty keyword and a color
  // given as a word both have to read.
  check_group<PageEvent>("page", "PageEvent",
              {
                  {"add_filters",
                   "AddFilters",
                   R"({"filters": [{"keyword": ""}]})",
                   {"filters"},
                   P{P::AddFilters{{Filter::keyword("")}}}},
                  {"set_filters",
                   "SetFilters",
                   R"({"filters": [{"color": "red"}]})",
                   {"filters"},
                   P{P::SetFilters{{Filter::color("red")}}}},
                  {"del_filters",
                   "DelFilters",
                   R"({"filters": [{"tag": "a"}]})",
                   {"filters"},
                   P{P::DelFilters{{Filter::tag("a")}}}},
                  {"clear_filters", "ClearFilters", "", {}, P{P::ClearFilters{}}},
                  {"next", "Next", "", {}, P{P::Next{}}},
                  {"prev", "Prev", "", {}, P{P::Prev{}}},
              });
}

// The filter list and its elements, the same in both namespaces.
TEST(RoutingEvents, FilterLists) {
  // One table can serve both namespaces only because these texts name the filter or its kind and
  // never the group.
  for (const char* ns : {"routing", "page"}) {
    // A filter is an object with exactly one key, its kind, so two keys and none fail with the
    // same text. A bare string is taken as a kind without a value: "tag" is known and fails for
    // lack of a value, while "keywords" already fails as a name. In the last row the first filter
    // is good, and the error comes from the second.
    check_fields(
        ns, {
                {"add_filters", R"({"filters": null})", "invalid type: null, expected a sequence"},
                {"add_filters", R"({"filters": {}})", "invalid type: map, expected a sequence"},
                {"add_filters", R"({"Filters": []})", "missing field `filters`"},
                {"set_filters", R"({"filters": [{"tag": "a", "color": "b"}]})",
                 "invalid value: map, expected map with a single key"},
                {"set_filters", R"({"filters": [{}]})",
                 "invalid value: map, expected map with a single key"},
                {"set_filters", R"({"filters": [{"Tag": "a"}]})",
                 "unknown variant `Tag`, expected one of `keyword`, `tag`, `color`"},
                {"set_filters", R"({"filters": ["tag"]})",
                 "invalid type: unit variant, expected newtype variant"},
                {"set_filters", R"({"filters": ["keywords"]})",
                 "unknown variant `keywords`, expected one of `keyword`, `tag`, `color`"},
                {"del_filters", R"({"filters": [7]})",
                 "invalid type: integer `7`, expected string or map"},
                {"del_filters", R"({"filters": [{"tag": "a"}, {"color": 3}]})",
                 "invalid type: integer `3`, expected a string"},
            });
  }
  // These cases cannot be shared: add_tag is not among the page methods, and the second text names
  // RoutingEvent itself.
  check_fields("routing",
               {
                   {"add_tag", R"({"tag": 5})", "invalid type: integer `5`, expected a string"},
                   {"del_filters", R"([[{"tag": "a"}]])",
                    "invalid type: sequence, expected struct variant "
                    "RoutingEvent::DelFilters"},
               });
}

}  // namespace
}  // namespace tuvel_core::rpc
