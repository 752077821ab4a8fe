/*
 * Fixes the JSON form of Event in both directions. Events are turned into text and compared with
 * literals, and text is parsed and read back into events; the helpers written and read are the two
 * ends of that path. The tests go from round trips of each kind, through the exact encoding of
 * fields and the looser shapes a reader accepts, to the exact messages for refused input. The list
 * of sample events follows the order of the variant inside Event, so a new kind has to be added at
 * the matching place.
 */
#include "library/event_loop/event.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"

namespace tuvel_library::event_loop {
namespace {

using E = Event;
using ws::protocol::Message;

// A filled-in account for the sync_auth event. The reader insists on some of these fields: a
// record with just access_token is refused for its missing user_id.
tuvel_nuvolk::models::Auth account() {
  tuvel_nuvolk::models::Auth auth;
  auth.access_token = "at";
  auth.refresh_token = "rt";
  auth.user_id = 12;
  auth.urlname = "u";
  auth.username = "User";
  return auth;
}

// One event of every kind, in kind order.
std::vector<Event> every_kind() {
  // The empty refresh_token makes the round trip cover an absent optional inside a nested record
  // as well.
  Message::Login login{.user_id = 5, .access_token = "a", .refresh_token = std::nullopt,
                       .core_version = "0.4.4"};
  // The extreme values below check that nothing is narrowed on the way. Pin ids travel as decimal
  // strings, so the largest and smallest 64-bit values come back exactly, while the counts of
  // Synced travel as JSON numbers.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return {
      {E::SyncAuth{account()}},
      {E::Server{Message{login}}},
      {E::Synced{1, 2, 3, std::numeric_limits<std::uint64_t>::max()}},
      {E::HostsChanged{config::Hosts::builtin()}},
      {E::TaskProgress{42, "sync", 10, 3, std::nullopt}},
      {E::MasterFetchProgress{-7, -1, std::numeric_limits<std::int32_t>::min()}},
      {E::UpdateSelection{SelectionOp::SelectRange, {"12", "x"}}},
      {E::PinCreated{0}},
      {E::PinDeleted{kMax}},
      {E::PinUpdated{std::numeric_limits<std::int64_t>::min()}},
      {E::BoardCreated{1}},
      {E::BoardDeleted{2}},
      {E::BoardUpdated{3}},
      {E::VboardCreated{4}},
      {E::VboardUpdated{5}},
      {E::VboardDeleted{6}},
      {E::VboardPinCreated{7, 8}},
      {E::VboardPinUpdated{9, 10}},
      {E::VboardPinDeleted{11, 12}},
      {E::CollectionCreated{13}},
      {E::CollectionDeleted{14}},
      {E::CollectionUpdated{15}},
      {E::TagCreated{"cat"}},
      {E::TagDeleted{""}},
      {E::TagUpdated{"a", "b\"c"}},
      {E::PinCreationFailed{}},
      {E::RemotePinCreationFailed{-42}},
      {E::PinDuplicated{{12, 13}}},
  };
}

// Through the same road as a notification: written, made text, parsed with sorted keys, read.
json::Result<Event> read(std::string_view text) {
  // Text that is not JSON and JSON that is not an event both come back as an error of the same
  // result type, so callers need only one check.
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return Event::deserialize(std::move(*v));
}

std::string written(const Event& e) { return json::to_text(e.serialize()); }

TEST(EventTest, EveryKindRoundTripsUnderItsMethod) {
  const std::vector<Event> events = every_kind();
  // Fails when a kind is added to the variant but not to every_kind, which would otherwise go
  // untested in silence.
  ASSERT_EQ(events.size(), std::variant_size_v<decltype(Event::value)>);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Together with the size check this proves that the list holds each alternative exactly once:
    // index 0 at place 0, index 1 at place 1, and so on.
    EXPECT_EQ(events[i].value.index(), i);
    const std::string text = written(events[i]);
    auto back = read(text);
    ASSERT_TRUE(back) << text << ": " << back.error().message();
    EXPECT_EQ(*back, events[i]) << text;
    // The method comes first in the text because its key sorts before params. The closing quote
    // makes this a match of the whole name and not just of its beginning.
    EXPECT_TRUE(text.starts_with(R"({"method":")" + std::string(events[i].method()) + "\""))
        << text;
  }
  // The loop compares an event's method name with the event's own output, so it would accept a
  // wrong name used in both. These two literals tie the ends of the list to fixed names.
  EXPECT_EQ(events.front().method(), "sync_auth");
  EXPECT_EQ(events.back().method(), "pin_duplicated");
}

// Shows which values become strings and which stay numbers. In task_progress the task_id 42 is
// written as "42" while total 10 and done 3 are plain numbers; the id of
// remote_pin_creation_failed is a plain number too. An absent error is written as null and an
// empty one as "", so the two stay distinct. Lists and events without fields still write an empty
// array or object.
TEST(EventTest, WritesEachFieldInItsEncoding) {
  struct Case {
    Event event;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{E::TaskProgress{42, "sync", 10, 3, std::nullopt}},
            R"({"method":"task_progress","params":{"done":3,"error":null,"name":"sync","task_id":"42","total":10}})"},
           {{E::TaskProgress{-1, "", -2, 0, ""}},
            R"({"method":"task_progress","params":{"done":0,"error":"","name":"","task_id":"-1","total":-2}})"},
           {{E::TagUpdated{"a", "b"}},
            R"({"method":"tag_updated","params":{"new_name":"b","old_name":"a"}})"},
           {{E::RemotePinCreationFailed{42}},
            R"({"method":"remote_pin_creation_failed","params":{"id":42}})"},
           {{E::PinDuplicated{{12, 13}}},
            R"({"method":"pin_duplicated","params":{"ids":["12","13"]}})"},
           {{E::PinDuplicated{}}, R"({"method":"pin_duplicated","params":{"ids":[]}})"},
           {{E::PinCreationFailed{}}, R"({"method":"pin_creation_failed","params":{}})"},
           {{E::PinCreated{9223372036854775807}},
            R"({"method":"pin_created","params":{"pin_id":"9223372036854775807"}})"},
           {{E::UpdateSelection{SelectionOp::SelectAll, {"7"}}},
            R"({"method":"update_selection","params":{"ids":["7"],"op":"select_all"}})"},
           {{E::Synced{1, 2, 3, 4}},
            R"({"method":"synced","params":{"deletes":2,"gets":1,"locals":4,"posts":3}})"},
           {{E::Server{Message{Message::Sync{}}}},
            R"({"method":"server","params":{"message":{"type":"sync"}}})"},
       }) {
    EXPECT_EQ(written(c.event), c.text);
  }
  // Params built in memory keep their members in key order, whatever the text writer does.
  const json::Value v = Event{E::MasterFetchProgress{1, 2, 3}}.serialize();
  std::vector<std::string> keys;
  // Walks the members of the value itself, since going through text could hide their order. The
  // pointers lead into v, which outlives the loop.
  for (const json::Member& m : *v.if_object()->find("params")->if_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"done", "pin_id", "total"}));
}

// The list follows the numeric values of SelectionOp, because each op is made by casting its
// index: 0 gives clear and 6 gives select_all. An op inserted in the middle of the enum must be
// inserted here at the same place.
TEST(EventTest, SelectionOpsWriteTheirNames) {
  const std::vector<std::string> names = {"clear",     "toggle",       "select",    "deselect",
                                          "exclusive", "select_range", "select_all"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto op = static_cast<SelectionOp>(i);
    EXPECT_EQ(name(op), names[i]);
    // The names must work both ways, since read_selection_op is given the same string that name
    // returned.
    EXPECT_EQ(read_selection_op(json::Value(names[i])).value(), op);
  }
}

TEST(EventTest, ReadsEveryShapeOfTheSameEvent) {
  const Event pin7{E::PinCreated{7}};
  // All six texts mean the same event. Members may come in either order, a two-element array of
  // method and params stands for the object, unknown members are ignored at both levels, and the
  // id may be "7", "+7" or the number 7.
  for (std::string_view text : {
           R"({"params":{"pin_id":"7"},"method":"pin_created"})",
           R"({"method":"pin_created","params":{"pin_id":"7"}})",
           R"(["pin_created",{"pin_id":"7"}])",
           R"({"method":"pin_created","params":{"pin_id":"7"},"extra":[1,2]})",
           R"({"method":"pin_created","params":{"pin_id":7,"other":{}}})",
           R"({"method":"pin_created","params":{"pin_id":"+7"}})",
       }) {
    auto r = read(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_EQ(*r, pin7) << text;
  }
  // Of a repeated member the last value counts.
  EXPECT_EQ(read(R"({"method":"pin_created","method":"pin_deleted","params":{"pin_id":"7"}})")
                .value(),
            Event{E::PinDeleted{7}});
  // A null id reads as 0 and is not an error.
  EXPECT_EQ(read(R"({"method":"pin_created","params":{"pin_id":null}})").value(),
            Event{E::PinCreated{0}});
  // A number that is not an integer also gives 0. Only strings are held to the digits: "7a" is
  // refused in the next test.
  EXPECT_EQ(read(R"({"method":"pin_created","params":{"pin_id":1.5}})").value(),
            Event{E::PinCreated{0}});
  // An event without fields ignores what its params hold, but they must still be an object; null
  // is refused below.
  EXPECT_EQ(read(R"({"method":"pin_creation_failed","params":{"x":1}})").value(),
            Event{E::PinCreationFailed{}});
  // The error member may be left out and then reads as absent, the same as the null that the
  // writer puts there.
  EXPECT_EQ(read(R"({"method":"task_progress","params":{"task_id":"1","name":"n","total":1,"done":1}})")
                .value(),
            (Event{E::TaskProgress{1, "n", 1, 1, std::nullopt}}));
  // An op may also be an object whose single key is the name and whose value is null.
  EXPECT_EQ(read(R"({"method":"update_selection","params":{"op":{"toggle":null},"ids":[]}})")
                .value(),
            (Event{E::UpdateSelection{SelectionOp::Toggle, {}}}));
  // Inside a list the rule for ids is narrower than for a single id: only strings are read as
  // numbers, so 2 and null both become 0, whereas a lone pin_id of 7 is read as 7.
  EXPECT_EQ(read(R"({"method":"pin_duplicated","params":{"ids":["1",2,null]}})").value(),
            (Event{E::PinDuplicated{{1, 0, 0}}}));
}

// Messages are compared whole, so a change of wording breaks this test. Two different orders
// decide which fault is named. Bad values are met in key order, so name is reported before total
// although total comes first in the text. Missing fields are looked for only after the values
// present have been read: synced with gets as "1" complains about the type and not about the three
// absent counts. Among missing fields, tag_updated names old_name first, though new_name sorts
// before it.
TEST(EventTest, RefusalsNameWhatWasWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The names stand in the order of the variant, and the message lists all of them, so a new kind
  // changes this text too.
  const std::string methods =
      "`sync_auth`, `server`, `synced`, `hosts_changed`, `task_progress`, "
      "`master_fetch_progress`, `update_selection`, `pin_created`, `pin_deleted`, `pin_updated`, "
      "`board_created`, `board_deleted`, `board_updated`, `vboard_created`, `vboard_updated`, "
      "`vboard_deleted`, `vboard_pin_created`, `vboard_pin_updated`, `vboard_pin_deleted`, "
      "`collection_created`, `collection_deleted`, `collection_updated`, `tag_created`, "
      "`tag_deleted`, `tag_updated`, `pin_creation_failed`, `remote_pin_creation_failed`, "
      "`pin_duplicated`";
  // Several inputs sit just past a limit: 9223372036854775808 is one above the largest i64 and
  // 2147483648 one above the largest i32. A whole number written as 3.0 is still a floating point
  // value and is refused for an i32. Arrays must have exactly two elements, and a third gives a
  // different message from a missing one. Ids of update_selection are plain strings, so the number
  // 1 is refused there, while pin_duplicated would read it as 0.
  for (const Case& c : std::vector<Case>{
           // The outer shape.
           {"null", "invalid type: null, expected adjacently tagged enum Event"},
           {R"("pin_created")", "invalid type: string \"pin_created\", expected adjacently tagged enum Event"},
           {"[]", "invalid length 0, expected adjacently tagged enum Event"},
           {R"(["pin_created"])", "invalid length 1, expected adjacently tagged enum Event"},
           {R"(["pin_created",{"pin_id":"7"},null])", "invalid length 3, expected 2 elements in sequence"},
           {"{}", "missing field `method`"},
           {R"({"params":{}})", "missing field `method`"},
           {R"({"method":"pin_creation_failed"})", "missing field `params`"},
           // The method.
           {R"({"method":"Pin_Created","params":{}})",
            "unknown variant `Pin_Created`, expected one of " + methods},
           {R"({"method":7,"params":{"pin_id":"7"}})",
            "invalid type: integer `7`, expected variant identifier"},
           // The params.
           {R"({"method":"pin_created","params":["7"]})",
            "invalid type: sequence, expected struct variant Event::PinCreated"},
           {R"({"method":"pin_creation_failed","params":null})",
            "invalid type: null, expected struct variant Event::PinCreationFailed"},
           {R"({"method":"vboard_pin_created","params":{"pin_id":"1"}})",
            "missing field `vboard_id`"},
           {R"({"method":"tag_updated","params":{}})", "missing field `old_name`"},
           {R"({"method":"update_selection","params":{"ids":[]}})", "missing field `op`"},
           // Of several faulty members the first in key order is reported.
           {R"({"method":"task_progress","params":{"total":1.5,"name":3}})",
            "invalid type: integer `3`, expected a string"},
           // Field rules.
           {R"({"method":"pin_created","params":{"pin_id":"7a"}})", "invalid digit found in string"},
           {R"({"method":"pin_created","params":{"pin_id":""}})",
            "cannot parse integer from empty string"},
           {R"({"method":"pin_duplicated","params":{"ids":"1"}})",
            "invalid type: string \"1\", expected a sequence"},
           {R"({"method":"pin_duplicated","params":{"ids":["1","x"]}})",
            "invalid digit found in string"},
           {R"({"method":"remote_pin_creation_failed","params":{"id":"42"}})",
            "invalid type: string \"42\", expected i64"},
           {R"({"method":"remote_pin_creation_failed","params":{"id":9223372036854775808}})",
            "invalid value: integer `9223372036854775808`, expected i64"},
           {R"({"method":"synced","params":{"gets":-1,"deletes":0,"posts":0,"locals":0}})",
            "invalid value: integer `-1`, expected usize"},
           {R"({"method":"synced","params":{"gets":"1"}})",
            "invalid type: string \"1\", expected usize"},
           {R"({"method":"master_fetch_progress","params":{"pin_id":"1","total":2147483648,"done":0}})",
            "invalid value: integer `2147483648`, expected i32"},
           {R"({"method":"master_fetch_progress","params":{"pin_id":"1","total":3.0,"done":0}})",
            "invalid type: floating point `3`, expected i32"},
           {R"({"method":"task_progress","params":{"task_id":"1","name":"n","total":1,"done":1,"error":5}})",
            "invalid type: integer `5`, expected a string"},
           {R"({"method":"tag_created","params":{"tag_name":null}})",
            "invalid type: null, expected a string"},
           {R"({"method":"update_selection","params":{"op":"all","ids":[]}})",
            "unknown variant `all`, expected one of `clear`, `toggle`, `select`, `deselect`, "
            "`exclusive`, `select_range`, `select_all`"},
           {R"({"method":"update_selection","params":{"op":{},"ids":[]}})",
            "invalid value: map, expected map with a single key"},
           {R"({"method":"update_selection","params":{"op":{"clear":null,"toggle":null},"ids":[]}})",
            "invalid value: map, expected map with a single key"},
           {R"({"method":"update_selection","params":{"op":{"clear":1},"ids":[]}})",
            "invalid type: integer `1`, expected unit"},
           {R"({"method":"update_selection","params":{"op":3,"ids":[]}})",
            "invalid type: integer `3`, expected string or map"},
           {R"({"method":"update_selection","params":{"op":"clear","ids":[1]}})",
            "invalid type: integer `1`, expected a string"},
           {R"({"method":"update_selection","params":{"op":"clear","ids":{}}})",
            "invalid type: map, expected a sequence"},
           // Nested records answer with their own readers' errors.
           {R"({"method":"server","params":{}})", "missing field `message`"},
           {R"({"method":"server","params":{"message":{"type":"Ping"}}})",
            "unknown variant `Ping`, expected one of `ping`, `pong`, `close`, `connected`, "
            "`disconnected`, `login`, `sync`, `sync_auth`, `pause_sync`, `resume_sync`, "
            "`rebuild_hash_tree`, `repair_hash_tree`"},
           {R"({"method":"sync_auth","params":{"auth":{"access_token":"a"}}})",
            "missing field `user_id`"},
           {R"({"method":"hosts_changed","params":{"hosts":{"web_host":"w"}}})",
            "missing field `web_secure`"},
       }) {
    auto r = read(c.text);
    // Stops at the first text that is wrongly accepted, because the error below may be read only
    // when there is no value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace tuvel_library::event_loop
