/*
 * Checks the JSON form of state changes and the queue that hands them over: swap records a change,
 * and sync returns what was recorded since the previous sync and leaves the queue empty.
 */
#include "library/state/client_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_library {
namespace {

json::Value parsed(std::string_view text) { return json::parse(text).value(); }

TEST(ChangeTest, WritesTypePathAndValueExceptForDissoc) {
  struct Case {
    Change change;
    std::string text;
  };
  // Setting a path to null still writes a "value" key, which keeps it distinct from a Dissoc of
  // the same path. Paths are written as given, even when empty or without a leading slash.
  for (const Case& c : std::vector<Case>{
           {{Change::Assoc{"/boards", parsed("[1]")}},
            R"({"path":"/boards","type":"assoc","value":[1]})"},
           {{Change::Assoc{"/inspector", json::Value()}},
            R"({"path":"/inspector","type":"assoc","value":null})"},
           {{Change::Dissoc{"/inspector"}}, R"({"path":"/inspector","type":"dissoc"})"},
           {{Change::Merge{"/settings", parsed(R"({"a":1})")}},
            R"({"path":"/settings","type":"merge","value":{"a":1}})"},
           {{Change::Concat{"", parsed("[]")}}, R"({"path":"","type":"concat","value":[]})"},
           {{Change::Conj{"no/slash", json::Value("x")}},
            R"({"path":"no/slash","type":"conj","value":"x"})"},
       }) {
    EXPECT_EQ(json::to_text(c.change.serialize()), c.text);
  }
}

TEST(ClientStateTest, HandsOverEveryChangeOnceInRecordingOrder) {
  ClientState state;
  EXPECT_TRUE(state.sync().empty());
  const Change first{Change::Assoc{"/a", json::Value(1)}};
  // Same path as the first: an overwritten value must still be handed over, not folded into the
  // later one.
  const Change second{Change::Assoc{"/a", json::Value(2)}};
  const Change third{Change::Dissoc{"/b"}};
  state.swap(first);
  state.swap(second);
  state.swap(third);
  EXPECT_EQ(state.sync(), (std::vector<Change>{first, second, third}));
  EXPECT_TRUE(state.sync().empty());
}

}  // namespace
}  // namespace tuvel_library
