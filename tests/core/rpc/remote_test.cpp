/*
 * Tests remote messages at the level of their group, without the envelope's namespace, together
 * with the ids that address them and the layout mode names. A message text is parsed, handed to
 * RemoteEvent::deserialize and judged by its error text or by the values it holds. Ids get the
 * most cases, since they read from an object with a "type" member as well as from an array that
 * starts with the type. Their written and printed forms are checked too.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "core/rpc/layout_mode.h"
#include "core/rpc/remote_event.h"
#include "core/rpc/remote_id.h"

namespace tuvel_core::rpc {
namespace {

// Reads `params` as the params of a "remote" message.
json::Result<RemoteEvent> read_remote(std::string_view method, std::string_view params) {
  // The params are pasted in as raw JSON, so they must form a complete value by themselves. No
  // "ns" is added, because this reader works on what is left once the namespace is taken off.
  auto v = json::parse("{\"method\":\"" + std::string(method) +
                       "\",\"params\":" + std::string(params) + "}");
  EXPECT_TRUE(v) << params;
  return RemoteEvent::deserialize(std::move(*v->if_object()));
}

std::string outcome(std::string_view method, std::string_view params) {
  auto r = read_remote(method, params);
  return r ? std::string("ok") : r.error().message();
}

struct RemoteCase {
  const char* method;
  const char* params;
  const char* outcome;
};

// Where several things are wrong, the table fixes which one is told. An empty response names `id`
// and not `data`, and in the error row whose code, id type and message are all bad, only the code
// is reported, whatever order the members were written in.
TEST(RemoteEvents, AddresseesAndFields) {
  // For an id in array form the length is counted after the type: ["route", 3] has length 1 where
  // a route needs 2, and ["core", 1, 2] has length 2 where a core id needs 1. Too few and too many
  // elements give different texts. An empty array has no type at all, hence "missing field
  // `type`". The largest token, 18446744073709551615, is the top of the unsigned 64-bit range and
  // must still read.
  const RemoteCase cases[] = {
      {"response", R"({"data": null, "id": {"type": "core", "token": 0}})", "ok"},
      {"response", R"({"id": {"type": "core", "token": 0}})", "missing field `data`"},
      {"response", R"({"data": 1})", "missing field `id`"},
      {"response", "{}", "missing field `id`"},
      {"response", R"({"id": {"type": "core"}, "data": 1})", "missing field `token`"},
      {"response", R"({"id": {"token": 1}, "data": 1})", "missing field `type`"},
      {"response", R"({"id": [], "data": 1})", "missing field `type`"},
      {"response", R"({"id": {"type": "page", "token": 1}, "data": 1})",
       "unknown variant `page`, expected one of `core`, `route`, `action`"},
      {"response", R"({"id": {"type": 1, "token": 1}, "data": 1})",
       "invalid type: integer `1`, expected variant identifier"},
      {"response", R"({"id": null, "data": 1})",
       "invalid type: null, expected internally tagged enum"},
      {"response", R"({"id": "core", "data": 1})",
       "invalid type: string \"core\", expected internally tagged enum"},
      {"response", R"({"id": ["route", 3], "data": 1})",
       "invalid length 1, expected struct variant RemoteId::Route with 2 elements"},
      {"response", R"({"id": ["core"], "data": 1})",
       "invalid length 0, expected struct variant RemoteId::Core with 1 element"},
      {"response", R"({"id": ["core", 1, 2], "data": 1})",
       "invalid length 2, expected 1 element in sequence"},
      {"response", R"({"id": ["action", 1, 2, 3], "data": 1})",
       "invalid length 3, expected 2 elements in sequence"},
      {"response", R"({"id": {"type": "core", "token": "5"}, "data": 1})",
       "invalid type: string \"5\", expected usize"},
      {"response", R"({"id": {"type": "route", "route_id": -1, "token": 0}, "data": 1})",
       "invalid value: integer `-1`, expected usize"},
      {"response", R"({"id": {"type": "core", "token": 1.5}, "data": 1})",
       "invalid type: floating point `1.5`, expected usize"},
      {"response", R"({"id": {"type": "core", "token": 18446744073709551615}, "data": 1})", "ok"},
      {"error", R"({"id": {"type": "core", "token": 0}, "code": 1, "message": 5})",
       "invalid type: integer `5`, expected a string"},
      // "code" sorts first.
      {"error", R"({"message": 5, "id": {"type": "page"}, "code": "x"})",
       "invalid digit found in string"},
      {"error", R"({"id": {"type": "core", "token": 0}, "code": 1})", "missing field `message`"},
      {"error", R"({"message": "m"})", "missing field `id`"},
      {"error", R"([{"type": "core", "token": 0}, 1, "x"])",
       "invalid type: sequence, expected struct variant RemoteEvent::Error"},
      {"error", "null", "invalid type: null, expected struct variant RemoteEvent::Error"},
      {"response", "[1]", "invalid type: sequence, expected struct variant RemoteEvent::Response"},
      {"notification", R"({"data": [1, {"a": null}], "note": 2})", "ok"},
      {"notification", "{}", "missing field `data`"},
  };
  for (const RemoteCase& c : cases) EXPECT_EQ(outcome(c.method, c.params), c.outcome) << c.params;
}

TEST(RemoteEvents, ValuesRead) {
  auto r = read_remote(
      "response",
      R"({"id": {"type": "route", "route_id": 3, "token": 7}, "data": {"rows": [1, 2]}})");
  ASSERT_TRUE(r);
  const auto& response = std::get<RemoteEvent::Response>(r->value);
  // The route id and the token are both integers, so different numbers are used: swapped fields
  // would show up here.
  EXPECT_EQ(response.id, RemoteId::route(3).token(7));
  EXPECT_EQ(json::to_text(response.data), R"({"rows":[1,2]})");

  // In the array form the action id comes before the token, so 12 is the action and 0 the token.
  r = read_remote("response", R"({"id": ["action", 12, 0], "data": true})");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<RemoteEvent::Response>(r->value).id, (RemoteId{RemoteId::Action{12, 0}}));

  // A core id has no route_id, so that member is passed over as unknown and only the token is
  // kept.
  r = read_remote("response", R"({"id": {"type": "core", "token": 2, "route_id": 9}, "data": 1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<RemoteEvent::Response>(r->value).id, (RemoteId{RemoteId::Core{2}}));

  // The first of each pair is JSON source, which is why "-2" carries its own quotes. Number text
  // is converted, while null, 1.5 and true give 0 instead of an error.
  for (auto [code, expected] :
       {std::pair{R"("-2")", -2}, {"7", 7}, {"null", 0}, {"1.5", 0}, {"true", 0}}) {
    r = read_remote(
        "error", std::string(R"({"id": {"type": "action", "action_id": 4, "token": 1}, "code": )") +
                     code + R"(, "message": "x"})");
    ASSERT_TRUE(r) << code;
    const auto& error = std::get<RemoteEvent::Error>(r->value);
    EXPECT_EQ(error.code, expected) << code;
    EXPECT_EQ(error.message, "x");
    EXPECT_EQ(error.id, (RemoteId{RemoteId::Action{4, 1}}));
  }
}

// Keys are written in alphabetical order, so "type" comes last although it decides how the other
// members are read. A default id is a core id with token 0.
TEST(RemoteIds, WrittenFormsAndConstruction) {
  EXPECT_EQ(json::to_text(RemoteId{}.to_json()), R"({"token":0,"type":"core"})");
  EXPECT_EQ(json::to_text(RemoteId::route(3).token(1).to_json()),
            R"({"route_id":3,"token":1,"type":"route"})");
  EXPECT_EQ(json::to_text((RemoteId{RemoteId::Action{5, 2}}).to_json()),
            R"({"action_id":5,"token":2,"type":"action"})");
  EXPECT_EQ(RemoteId{}.to_string(), "RemoteId::Core { token: 0 }");
  EXPECT_EQ(RemoteId::route(3).token(1).to_string(), "RemoteId::Route { route_id: 3, token: 1 }");
  EXPECT_EQ((RemoteId{RemoteId::Action{5, 2}}).to_string(),
            "RemoteId::Action { action_id: 5, token: 2 }");
  // Setting the token on a default id leaves its kind as it was.
  EXPECT_EQ(RemoteId{}.token(9), (RemoteId{RemoteId::Core{9}}));

  // One id of each kind must come back unchanged from its own JSON.
  for (const RemoteId& id :
       {RemoteId{}, RemoteId::route(8).token(2), RemoteId{RemoteId::Action{1, 2}}}) {
    EXPECT_EQ(RemoteId::deserialize(id.to_json()), id);
  }
}

// The two readers differ in strictness. The one for plain text turns unknown names into Waterfall,
// and "Timeline" counts as unknown because case matters.
TEST(LayoutModes, NamesAndReading) {
  EXPECT_EQ(as_str(LayoutMode::Timeline), "timeline");
  EXPECT_EQ(as_str(LayoutMode::Waterfall), "waterfall");
  EXPECT_EQ(layout_mode_from_str("timeline"), LayoutMode::Timeline);
  for (std::string_view other : {"Timeline", "", "waterfall", "grid"}) {
    EXPECT_EQ(layout_mode_from_str(other), LayoutMode::Waterfall) << other;
  }
  // The JSON reader has no such fallback: the same "Timeline" is an error here.
  EXPECT_EQ(read_layout_mode(json::Value("timeline")), LayoutMode::Timeline);
  EXPECT_EQ(read_layout_mode(json::Value("Timeline")).error().message(),
            "unknown variant `Timeline`, expected `waterfall` or `timeline`");
  EXPECT_EQ(read_layout_mode(json::Value(1)).error().message(),
            "invalid type: integer `1`, expected string or map");
}

}  // namespace
}  // namespace tuvel_core::rpc
