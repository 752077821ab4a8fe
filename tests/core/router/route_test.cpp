/*
 * Pins down the JSON form of routes: what reads as which route, the exact message for each refused
 * input, and the exact text written. Reading goes through the nested Route reader, writing through
 * `to_json`, and the cases in the write test run both ways. The last tests cover what the router
 * relies on besides JSON, namely equality, hashing, the board id and the printed form.
 */
#include "core/rpc/route.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "base/json/parse.h"
#include "base/json/read_text.h"
#include "base/json/write.h"

namespace tuvel_core::router::route {
namespace {

using tuvel_test::read_outcome;
using tuvel_test::read_text;

// A failed read records a test failure and gives a default Route, so the caller's comparison goes
// on without touching a missing value.
Route route_of(std::string_view text) {
  auto r = read_text(json::nested<Route>, text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : Route{};
}

// AsStored keeps the members in the order `to_json` adds them, so the expected texts fix that
// order too: id, page, params, modal.
std::string written(const Route& route) {
  return json::to_text(route.to_json(), json::KeyOrder::AsStored);
}

TEST(Routes, ReadDefaultsAndPages) {
  EXPECT_EQ(route_of(R"({"page": "blank"})"), Route::blank());
  // A page without params accepts a null `params` as if it were absent; an empty object is
  // refused, as the error cases show.
  EXPECT_EQ(route_of(R"({"page": "index", "params": null})").page.value.index(), 1u);
  // A filter left out and a null filter both read as no filter.
  EXPECT_EQ(route_of(R"({"page": "pins_all", "params": {}})").page,
            (RouteMatch{RouteMatch::PinsAll{}}));
  EXPECT_EQ(route_of(R"({"page": "pins_all", "params": {"filter": null}})").page,
            (RouteMatch{RouteMatch::PinsAll{}}));
  EXPECT_EQ(route_of(R"({"page": "pins_all", "params": {"filter": {"tag": "sky"}}})").page,
            (RouteMatch{RouteMatch::PinsAll{Filter::tag("sky")}}));
  // The id may come as text or as a number. It is written as text, so both forms must give the
  // same route.
  EXPECT_EQ(route_of(R"({"page": "pins_board", "params": {"board_id": "42"}})"),
            route_of(R"({"page": "pins_board", "params": {"board_id": 42}})"));
  // A fraction, null or a boolean reads as board 0 and not as an error. Text that is no number,
  // such as `4x`, is refused instead.
  for (const char* id : {"4.2", "null", "true"}) {
    EXPECT_EQ(route_of(std::string(R"({"page": "pins_board", "params": {"board_id": )") + id + "}}")
                  .get_board_id(),
              0);
  }
  // A context reads either as a pair of name and params or as an object with `page` and `params`.
  // The extra `x` in the second form has no effect.
  EXPECT_EQ(route_of(R"({"page": "pins_pin", "params": {"pin_id": "1",
                                                  "context": ["board", {"board_id": "7"}]}})"),
            route_of(R"({"page": "pins_pin", "params": {"pin_id": 1,
                   "context": {"page": "board", "params": {"board_id": "7"}, "x": 1}}})"));
  // Unknown members of the route, of its params and of a context are ignored.
  EXPECT_EQ(route_of(R"({"id": 9, "modal": true, "z": [], "page": "tags_all"})"),
            (Route{9, RouteMatch{RouteMatch::TagsAll{}}, true}));
  EXPECT_EQ(route_of(R"({"page": "pins_tagged", "params": {"tag": "a", "zz": 1}})").page,
            (RouteMatch{RouteMatch::PinsTagged{"a"}}));
}

TEST(Routes, ReadErrors) {
  // Names are matched by exact case, so `Pins_All` is unknown. The message lists each page name in
  // order, so adding or moving a page means changing this text.
  constexpr const char* kPages =
      "unknown variant `Pins_All`, expected one of `blank`, `index`, `pins_all`, "
      "`pins_uncategorized`, `pins_deleted`, `pins_localized`, `pins_board`, `pins_tagged`, "
      "`pins_pinned`, `pins_pin`, `boards_all`, `boards_collection`, `tags_all`, `importing`";
  // Each pair is an input and its full message. The kind is checked before the value: `5.0` fails
  // as a floating point number although it is whole, while `-5` is an integer and fails for its
  // value. A context given as a pair must have exactly two elements, so lengths 0, 1 and 3 all
  // fail, with two different messages.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id": 5})", "missing field `page`"},
      {R"({"id": "5", "page": "index"})", "invalid type: string \"5\", expected usize"},
      {R"({"id": 5.0, "page": "index"})", "invalid type: floating point `5`, expected usize"},
      {R"({"id": -5, "page": "index"})", "invalid value: integer `-5`, expected usize"},
      {R"({"modal": "yes", "page": "index"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["index"])", "invalid type: sequence, expected struct Route"},
      {R"({"page": "index", "params": {}})",
       "invalid type: map, expected unit variant RouteMatch::Index"},
      {R"({"page": "pins_all"})", "missing field `params`"},
      {R"({"page": "Pins_All"})", kPages},
      {R"({"page": 2})", "invalid type: integer `2`, expected variant identifier"},
      {R"({"page": "pins_board", "params": {"board_id": "4x"}})", "invalid digit found in string"},
      {R"({"page": "pins_board", "params": ["42"]})",
       "invalid type: sequence, expected struct variant RouteMatch::PinsBoard"},
      {R"({"page": "pins_board", "params": null})",
       "invalid type: null, expected struct variant RouteMatch::PinsBoard"},
      {R"({"page": "pins_board", "params": {}})", "missing field `board_id`"},
      {R"({"page": "pins_tagged", "params": {"tag": 7}})",
       "invalid type: integer `7`, expected a string"},
      {R"({"page": "pins_pin", "params": {}})", "missing field `pin_id`"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1"}})", "missing field `context`"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": ["pinned"]}})",
       "invalid length 1, expected adjacently tagged enum PinContext"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": ["pinned", null, 1]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": []}})",
       "invalid length 0, expected adjacently tagged enum PinContext"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": 3}})",
       "invalid type: integer `3`, expected adjacently tagged enum PinContext"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": {"page": "all"}}})",
       "missing field `params`"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": {"page": "board"}}})",
       "missing field `params`"},
      {R"({"page": "pins_pin", "params": {"pin_id": "1", "context": {"page": "boards"}}})",
       "unknown variant `boards`, expected one of `all`, `uncategorized`, `deleted`, "
       "`localized`, `board`, `tagged`, `pinned`"},
      {R"({"page": "pins_all", "params": {"filter": {"tag": 1}}})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, outcome] : cases) {
    EXPECT_EQ(read_outcome(json::nested<Route>, text), outcome) << text;
  }
  // Stored or built objects may repeat a member.
  json::Object twice;
  // `emplace_back` appends without looking for an equal name, so the object really holds `id`
  // twice. The reader must refuse it instead of picking 1 or 2.
  twice.emplace_back("page", "index");
  twice.emplace_back("id", 1);
  twice.emplace_back("id", 2);
  auto r = Route::deserialize(json::Value(std::move(twice)));
  // An ASSERT, because the next line reads the error, which exists only if the read failed.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "duplicate field `id`");
  // Text read under the Document model meets the same refusal: the second `page` does not quietly
  // replace the first.
  EXPECT_EQ(read_outcome(json::nested<Route>, R"({"page": "index", "page": "blank"})",
                         json::ObjectModel::Document),
            "duplicate field `page`");
}

TEST(Routes, WriteAndReadBack) {
  // The route's own id is written as a number, but board, pin and collection ids as text, negative
  // ones included. A missing filter is written as null, whereas a page or context without params,
  // such as `importing` or `pinned`, leaves `params` out. The last id is 2^64 - 1, which would be
  // spoiled by a detour through a signed integer or a double.
  const std::pair<Route, const char*> cases[] = {
      {Route::blank(), R"({"id":0,"page":"blank","modal":false})"},
      {Route{1, RouteMatch{RouteMatch::PinsAll{}}, false},
       R"({"id":1,"page":"pins_all","params":{"filter":null},"modal":false})"},
      {Route{2, RouteMatch{RouteMatch::PinsAll{Filter::color("#fff")}}, true},
       R"({"id":2,"page":"pins_all","params":{"filter":{"color":"#fff"}},"modal":true})"},
      {Route{3, RouteMatch{RouteMatch::PinsBoard{42}}, false},
       R"({"id":3,"page":"pins_board","params":{"board_id":"42"},"modal":false})"},
      {Route{4, RouteMatch{RouteMatch::PinsTagged{"a\"b"}}, false},
       R"({"id":4,"page":"pins_tagged","params":{"tag":"a\"b"},"modal":false})"},
      {Route{3, RouteMatch{RouteMatch::PinsPin{912, PinContext{PinContext::Board{77}}}}, true},
       R"({"id":3,"page":"pins_pin","params":{"pin_id":"912","context":{"page":"board","params":{"board_id":"77"}}},"modal":true})"},
      {Route{5, RouteMatch{RouteMatch::PinsPin{-1, PinContext{PinContext::All{}}}}, false},
       R"({"id":5,"page":"pins_pin","params":{"pin_id":"-1","context":{"page":"all","params":{"filter":null}}},"modal":false})"},
      {Route{6, RouteMatch{RouteMatch::PinsPin{1, PinContext{PinContext::Pinned{}}}}, false},
       R"({"id":6,"page":"pins_pin","params":{"pin_id":"1","context":{"page":"pinned"}},"modal":false})"},
      {Route{7, RouteMatch{RouteMatch::PinsPin{1, PinContext{PinContext::Tagged{"t"}}}}, false},
       R"({"id":7,"page":"pins_pin","params":{"pin_id":"1","context":{"page":"tagged","params":{"tag":"t"}}},"modal":false})"},
      {Route{8, RouteMatch{RouteMatch::BoardsCollection{-1}}, false},
       R"({"id":8,"page":"boards_collection","params":{"collection_id":"-1"},"modal":false})"},
      {Route{18446744073709551615u, RouteMatch{RouteMatch::Importing{}}, false},
       R"({"id":18446744073709551615,"page":"importing","modal":false})"},
  };
  // Both directions are checked, so a change to the writer that the reader does not follow fails
  // here.
  for (const auto& [route, text] : cases) {
    EXPECT_EQ(written(route), text);
    EXPECT_EQ(route_of(text), route) << text;
  }
}

TEST(Routes, EqualityAndHashing) {
  // No two entries may be equal, or the insert and the pairwise check below fail. Several
  // neighbours differ in one point only: tag or keyword filter, `a` or `A`, board 1 or collection
  // 1, pin 1 or pin 2.
  const RouteMatch matches[] = {
      RouteMatch{RouteMatch::Blank{}},
      RouteMatch{RouteMatch::Index{}},
      RouteMatch{RouteMatch::PinsAll{}},
      RouteMatch{RouteMatch::PinsAll{Filter::tag("a")}},
      RouteMatch{RouteMatch::PinsAll{Filter::keyword("a")}},
      RouteMatch{RouteMatch::PinsTagged{"a"}},
      RouteMatch{RouteMatch::PinsTagged{"A"}},
      RouteMatch{RouteMatch::PinsBoard{1}},
      RouteMatch{RouteMatch::BoardsCollection{1}},
      RouteMatch{RouteMatch::PinsPin{1, PinContext{PinContext::All{}}}},
      RouteMatch{RouteMatch::PinsPin{1, PinContext{PinContext::All{Filter::tag("a")}}}},
      RouteMatch{RouteMatch::PinsPin{1, PinContext{PinContext::Board{1}}}},
      RouteMatch{RouteMatch::PinsPin{2, PinContext{PinContext::Board{1}}}},
  };
  std::unordered_set<RouteMatch> set;
  for (const RouteMatch& m : matches) {
    // `second` is false if an equal match is already in the set, so this fails when two different
    // matches compare equal.
    EXPECT_TRUE(set.insert(m).second) << m.to_string();
    // An equal value built apart hashes alike and is found.
    RouteMatch copy = route_of(written(Route{0, m, false})).page;
    EXPECT_EQ(copy, m);
    // Equal matches must hash alike, or a lookup in an unordered container would miss an entry
    // that is there. The copy came through JSON text, so its strings have storage of their own and
    // a hash over addresses would be caught.
    EXPECT_EQ(std::hash<RouteMatch>{}(copy), std::hash<RouteMatch>{}(m));
  }
  EXPECT_EQ(set.size(), std::size(matches));
  for (std::size_t i = 0; i < std::size(matches); ++i) {
    for (std::size_t j = 0; j < std::size(matches); ++j) {
      // Runs over all 13 x 13 ordered pairs, so each pair is compared from both sides and each
      // match with itself.
      EXPECT_EQ(matches[i] == matches[j], i == j) << i << " " << j;
    }
  }
  // The end mark keeps texts that split differently apart.
  EXPECT_NE(std::hash<PinContext>{}(PinContext{PinContext::Tagged{"ab"}}),
            std::hash<PinContext>{}(PinContext{PinContext::Tagged{"a"}}));
}

TEST(Routes, BoardIdAndDebugForms) {
  EXPECT_EQ((Route{1, RouteMatch{RouteMatch::PinsBoard{42}}, false}).get_board_id(), 42);
  EXPECT_EQ((Route{1, RouteMatch{RouteMatch::PinsTagged{"x"}}, false}).get_board_id(),
            std::nullopt);
  // Only the page itself counts, not the context: pin 2 opened from board 42 is not a route of
  // that board.
  EXPECT_EQ((Route{1, RouteMatch{RouteMatch::PinsPin{2, PinContext{PinContext::Board{42}}}}, false})
                .get_board_id(),
            std::nullopt);
  EXPECT_EQ(Route::blank().get_board_id(), std::nullopt);

  // The context prints as its alternative alone, `Board { ... }`, with no PinContext name around
  // it.
  EXPECT_EQ(
      (Route{3, RouteMatch{RouteMatch::PinsPin{912, PinContext{PinContext::Board{77}}}}, true})
          .to_string(),
      "Route { id: 3, page: PinsPin { pin_id: 912, context: Board { board_id: 77 } }, modal: "
      "true }");
  // An absent filter prints as `None` and a present one as `Some(...)`, with the text inside
  // quoted.
  EXPECT_EQ((RouteMatch{RouteMatch::PinsAll{}}).to_string(), "PinsAll { filter: None }");
  EXPECT_EQ((RouteMatch{RouteMatch::PinsAll{Filter::tag("sky")}}).to_string(),
            R"(PinsAll { filter: Some(Tag("sky")) })");
  EXPECT_EQ((PinContext{PinContext::Tagged{"a"}}).to_string(), R"(Tagged { tag: "a" })");
  EXPECT_EQ(Route::blank().to_string(), "Route { id: 0, page: Blank, modal: false }");
}

}  // namespace
}  // namespace tuvel_core::router::route
