/*
 * Checks how "client" and "tracing" notifications are read from JSON and, for tracing, how they
 * are printed. The Methods tests hand a table of rows to check_group, which reads each row through
 * the event envelope; the check_fields tests add single inputs whose result is "ok" or an exact
 * error text. Rows must stand in declaration order, since the shared check joins their names and
 * compares them with the list in the unknown-variant text.
 */
#include <gtest/gtest.h>

#include "core/rpc/client_event.h"
#include "core/rpc/tracing_event.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;

TEST(ClientEvents, Methods) {
  check_group<ClientEvent>("client", "ClientEvent",
              {
                  {"started", "Started", "", {}, ClientEvent{ClientEvent::Started{}}},
                  {"set_preferences",
                   "SetPreferences",
                   R"({"prefs": "{\"offline_mode\":true}"})",
                   {"prefs"},
                   ClientEvent{ClientEvent::SetPreferences{R"({"offline_mode":true})"}}},
                  {"enter_offline_mode",
                   "EnterOfflineMode",
                   "",
                   {},
                   ClientEvent{ClientEvent::EnterOfflineMode{}}},
                  {"quit", "Quit", "", {}, ClientEvent{ClientEvent::Quit{}}},
              });
}

// The value of prefs has to arrive as a string. A nested object is refused by its type, whatever
// it holds, and null does not pass as an empty text.
TEST(ClientEvents, PreferencesStayText) {
  check_fields("client", {
                             // Kept unread, even when it is no JSON.
                             {"set_preferences", R"({"prefs": "not json"})", "ok"},
                             {"set_preferences", R"({"prefs": {"offline_mode": true}})",
                              "invalid type: map, expected a string"},
                             {"set_preferences", R"({"prefs": null})",
                              "invalid type: null, expected a string"},
                         });
}

TEST(TracingEvents, Methods) {
  // With exactly two rows the expected list reads "`config` or `save`"; a third method would
  // change that wording to "one of ...", also in the cases below.
  check_group<TracingEvent>("tracing", "TracingEvent",
              {
                  {"config",
                   "Config",
                   R"({"enabled": true})",
                   {"enabled"},
                   TracingEvent{TracingEvent::Config{true}}},
                  {"save",
                   "Save",
                   R"({"path": "/tmp/trace.json"})",
                   {"path"},
                   TracingEvent{TracingEvent::Save{"/tmp/trace.json"}}},
              });
}

TEST(TracingEvents, FieldsAndNames) {
  // Nothing is coerced to a boolean, neither 1 nor "true". Method names match exactly, so a
  // capital letter or a trailing space already makes an unknown variant.
  check_fields(
      "tracing",
      {
          {"config", R"({"enabled": false})", "ok"},
          {"config", R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
          {"config", R"({"enabled": "true"})", "invalid type: string \"true\", expected a boolean"},
          {"save", R"({"path": 5})", "invalid type: integer `5`, expected path string"},
          {"Save", R"({"path": "x"})", "unknown variant `Save`, expected `config` or `save`"},
          {"save ", R"({"path": "x"})", "unknown variant `save `, expected `config` or `save`"},
      });
}

TEST(TracingEvents, LogForm) {
  EXPECT_EQ((TracingEvent{TracingEvent::Config{true}}).to_string(), "Config { enabled: true }");
  EXPECT_EQ((TracingEvent{TracingEvent::Config{false}}).to_string(), "Config { enabled: false }");
  // The path is printed quoted and escaped: its single backslash comes out as two, and each inner
  // quote gets a backslash.
  EXPECT_EQ((TracingEvent{TracingEvent::Save{"C:\\t \"x\".json"}}).to_string(),
            R"(Save { path: "C:\\t \"x\".json" })");
  // Reading turns the JSON escape into a real line feed, and to_string writes it back as backslash
  // and n.
  auto save = read_message<TracingEvent>("tracing", "save", R"({"path": "a\nb"})");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->to_string(), R"(Save { path: "a\nb" })");
}

}  // namespace
}  // namespace tuvel_core::rpc
