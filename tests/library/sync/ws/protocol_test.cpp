/*
 * Pins the JSON form of the websocket messages in both directions. Samples of the twelve kinds are
 * encoded and read back two ways, from the text and from an already parsed value, while exact
 * strings fix the member order. Two tables then set input that decode takes, although encode would
 * write it differently, against input it refuses with an exact error text.
 */
#include "library/protocol/ws_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"

namespace tuvel_library::ws::protocol {
namespace {

using M = Message;

tuvel_nuvolk::models::Auth account() {
  tuvel_nuvolk::models::Auth auth;
  auth.access_token = "at";
  auth.user_id = -3;
  auth.urlname = "u";
  auth.username = "n";
  return auth;
}

// The list is kept by hand, so a new kind is covered by the round trip only once it is added here.
std::vector<Message> every_kind() {
  return {{M::Ping{}},
          {M::Pong{}},
          {M::Close{}},
          {M::Connected{}},
          {M::Disconnected{}},
          {M::Login{.user_id = 12345, .access_token = "a", .refresh_token = "r",
                    .core_version = "0.4.4"}},
          {M::Sync{}},
          {M::SyncAuth{account()}},
          {M::PauseSync{}},
          {M::ResumeSync{}},
          {M::RebuildHashTree{}},
          {M::RepairHashTree{{"0a", "ff"}}}};
}

TEST(MessageTest, EveryKindRoundTripsAsTextAndAsValue) {
  for (const Message& m : every_kind()) {
    const std::string text = m.encode();
    EXPECT_EQ(M::decode(text).value(), m) << text;
    // The second path starts from a parsed value, which deserialize consumes by move, so the text
    // is parsed afresh for each kind.
    auto sorted = json::parse(text);
    ASSERT_TRUE(sorted);
    EXPECT_EQ(M::deserialize(std::move(*sorted)).value(), m) << text;
  }
}

TEST(MessageTest, WritesTheTypeFirstAndEveryMember) {
  // Members without content are still written: empty leaves appear as [] and an unset refresh
  // token as null.
  EXPECT_EQ(Message{M::Ping{}}.encode(), R"({"type":"ping"})");
  EXPECT_EQ(Message{M::RepairHashTree{}}.encode(), R"({"type":"repair_hash_tree","leaves":[]})");
  EXPECT_EQ((Message{M::Login{.user_id = -1, .access_token = "a", .refresh_token = std::nullopt,
                              .core_version = "0.4.4"}})
                .encode(),
            R"({"type":"login","user_id":-1,"access_token":"a","refresh_token":null,"core_version":"0.4.4"})");
}

TEST(MessageTest, ReadsLenientlyWhereItMayAndStrictlyWhereItMust) {
  const M::Login login{.user_id = 12, .access_token = "a", .refresh_token = std::nullopt,
                       .core_version = "0.4.4"};
  struct Case {
    std::string text;
    Message expected;
  };
  // Accepted: unknown members, a type that is not first, surrounding spaces, a missing optional
  // refresh_token, and an array whose first element is the type and whose rest are the members in
  // order.
  for (const Case& c : std::vector<Case>{
           {R"({"type":"pong","extra":1})", {M::Pong{}}},
           {R"({"extra":1,"type":"sync"})", {M::Sync{}}},
           {R"( {"type":"login","user_id":12,"access_token":"a","core_version":"0.4.4"} )", {login}},
           {R"(["login",12,"a",null,"0.4.4"])", {login}},
           {R"(["close"])", {M::Close{}}},
       }) {
    auto r = M::decode(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  struct Refusal {
    std::string text;
    std::string error;
  };
  // The array lengths in these errors leave out the type: ["login",12,"a"] has three elements, of
  // which two are members, hence "invalid length 2". A repeated user_id is reported even though
  // access_token is missing as well.
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"type":"Ping"})",
            "unknown variant `Ping`, expected one of `ping`, `pong`, `close`, `connected`, "
            "`disconnected`, `login`, `sync`, `sync_auth`, `pause_sync`, `resume_sync`, "
            "`rebuild_hash_tree`, `repair_hash_tree`"},
           {R"({"type":5})", "invalid type: integer `5`, expected variant identifier"},
           {R"({"leaves":[]})", "missing field `type`"},
           {R"({"type":"ping","type":"ping"})", "duplicate field `type`"},
           {R"({"type":"login","user_id":"12","access_token":"a","core_version":"v"})",
            "invalid type: string \"12\", expected i64"},
           {R"({"type":"login","user_id":1,"user_id":1})", "duplicate field `user_id`"},
           {R"({"type":"repair_hash_tree"})", "missing field `leaves`"},
           {R"(["login",12,"a"])",
            "invalid length 2, expected struct variant Message::Login with 4 elements"},
           {R"(["sync_auth"])",
            "invalid length 0, expected struct variant Message::SyncAuth with 1 element"},
           {R"(["ping",1])", "invalid length 1, expected 0 elements in sequence"},
           {"7", "invalid type: integer `7`, expected internally tagged enum"},
       }) {
    auto r = M::decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), error::Kind::Json);
    EXPECT_EQ(r.error().text(), "Json error: " + c.error) << c.text;
  }
  // Text after a complete object is refused too; only the failure is checked here, not its
  // wording.
  EXPECT_FALSE(M::decode(R"({"type":"ping"} x)"));
}

}  // namespace
}  // namespace tuvel_library::ws::protocol
