/*
 * Tests the outer layer of the protocol, where a JSON object with "ns", "method" and "params"
 * becomes an Event and one with "method" and "params" becomes a Request. Tables pair a line with
 * its outcome, either "ok" or the exact error text, so they pin the wording and also which error
 * wins when several apply. Separate assertions then look at the decoded values, which the tables
 * leave unchecked.
 */
#include "core/rpc/event.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parse.h"
#include "core/rpc/request.h"

namespace tuvel_core::rpc {
namespace {

// The text must be a JSON object, since the result is taken from if_object(). The members are
// moved out of the local value, so the returned object owns them.
json::Object object(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v && v->if_object()) << text;
  return std::move(*v->if_object());
}

// Folds success and failure into one string, so that a table row needs a single comparison. The
// decoded event is dropped here.
std::string event_outcome(std::string_view line) {
  auto e = Event::deserialize(object(line));
  return e ? std::string("ok") : e.error().message();
}

std::string request_outcome(std::string_view line) {
  auto r = Request::deserialize(object(line));
  return r ? std::string("ok") : r.error().message();
}

struct Case {
  const char* line;
  const char* outcome;
};

// Members may stand in any order, and unknown ones are passed over both beside the envelope keys
// and inside params. A method with fields wants an object as its params: an array or null is
// refused with a text that names the struct variant. Names are case-sensitive, so "Remote" fails
// where "remote" reads.
TEST(Envelope, NamespaceMethodAndParams) {
  const Case cases[] = {
      {R"({"ns":"remote","method":"notification","params":{"data":1}})", "ok"},
      {R"({"params":{"data":1},"x":1,"method":"notification","ns":"remote"})", "ok"},
      {R"({"ns":"remote","method":"notification","params":{"data":1,"x":[2]}})", "ok"},
      {R"({"ns":"remote","method":"response"})", "missing field `params`"},
      {R"({"ns":"remote","params":{"data":1}})", "missing field `method`"},
      {R"({"method":"notification","params":{"data":1}})", "missing field `ns`"},
      {R"({"ns":"actions","method":"sync","params":{"id":4}})",
       "unknown variant `actions`, expected one of `router`, `client`, `remote`, `load`, `action`, "
       "`command`, `auth`, `routing`, `page`, `window`, `view`, `library`, `tracing`"},
      {R"({"ns":"Remote","method":"notification","params":{"data":1}})",
       "unknown variant `Remote`, expected one of `router`, `client`, `remote`, `load`, `action`, "
       "`command`, `auth`, `routing`, `page`, `window`, `view`, `library`, `tracing`"},
      {R"({"ns":4,"method":"sync","params":{"id":4}})",
       "invalid type: integer `4`, expected variant identifier"},
      {R"({"ns":"remote","method":26,"params":{}})",
       "invalid type: integer `26`, expected variant identifier"},
      {R"({"ns":"remote","method":"Response","params":{}})",
       "unknown variant `Response`, expected one of `response`, `notification`, `error`"},
      {R"({"ns":"remote","method":"notification","params":[4]})",
       "invalid type: sequence, expected struct variant RemoteEvent::Notification"},
      {R"({"ns":"remote","method":"error","params":null})",
       "invalid type: null, expected struct variant RemoteEvent::Error"},
      // The namespace error comes first, then the method, then the params.
      {R"({"ns":"x","method":1})",
       "unknown variant `x`, expected one of `router`, `client`, `remote`, `load`, `action`, "
       "`command`, `auth`, `routing`, `page`, `window`, `view`, `library`, `tracing`"},
      {R"({"ns":"remote","method":"nope","params":7})",
       "unknown variant `nope`, expected one of `response`, `notification`, `error`"},
      // A repeated key counts with its last value.
      {R"({"ns":"x","ns":"remote","method":"notification","params":{"data":1}})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(event_outcome(c.line), c.outcome) << c.line;
}

// Only "ok" is compared, so this shows that the namespace leads to a reader that accepts these
// four fields, not what it stores.
TEST(Envelope, LibraryEventsReadThroughTheirGroup) {
  EXPECT_EQ(event_outcome(R"({"ns":"library","method":"synced","params":{"gets":3,"deletes":0,"posts":1,"locals":2}})"), "ok");
}

TEST(Envelope, EventCarriesItsNamespaceAndMessage) {
  auto e = Event::deserialize(
      object(R"({"ns":"remote","method":"notification","params":{"data":[1]}})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ns, Namespace::Remote);
  EXPECT_EQ(namespace_name(e->ns), "remote");
  // std::get throws when the variant holds another alternative, so this also checks that the
  // message belongs to the group that the namespace names.
  const auto& remote = std::get<RemoteEvent>(e->message);
  EXPECT_EQ(std::get<RemoteEvent::Notification>(remote.value).data,
            json::Value(json::Array{json::Value(1)}));

  // Only "ns" is taken out; the other two members stay in their order. The params are a bare 1,
  // which passes because they are not judged at this step.
  auto taken = take_namespace(object(R"({"method":"m","ns":"tracing","params":1})"));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, Namespace::Tracing);
  // ASSERT ends the test on a wrong size, as the index reads below need both members.
  ASSERT_EQ(taken->second.size(), 2u);
  EXPECT_EQ(taken->second[0].key, "method");
  EXPECT_EQ(taken->second[1].key, "params");
}

// Unit methods accept params that are absent or null, but refuse even an empty object or array.
// The tokenize method has a field, so its failures differ by step: no params gives "missing field
// `params`", null gives a type error, and {} gets as far as "missing field `text`".
TEST(Requests, MethodTableAndParams) {
  const Case cases[] = {
      {R"({"id":1,"method":"get_config"})", "ok"},
      {R"({"id":1,"method":"get_config","params":null})", "ok"},
      {R"({"id":1,"method":"read_pasteboard_files"})", "ok"},
      {R"({"id":1,"method":"get_selection_tags","params":null})", "ok"},
      {R"({"id":1,"method":"get_config","params":{}})",
       "invalid type: map, expected unit variant Request::GetConfig"},
      {R"({"id":1,"method":"get_selection_tags","params":[]})",
       "invalid type: sequence, expected unit variant Request::GetSelectionTags"},
      {R"({"id":1,"method":"tokenize"})", "missing field `params`"},
      {R"({"id":1,"method":"tokenize","params":{"text":"abc"}})", "ok"},
      {R"({"id":1,"method":"tokenize","params":{"text":5}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"method":"tokenize","params":{}})", "missing field `text`"},
      {R"({"id":1,"method":"tokenize","params":null})",
       "invalid type: null, expected struct variant Request::Tokenize"},
      {R"({"id":1,"method":"get_confi"})",
       "unknown variant `get_confi`, expected one of `get_config`, `read_pasteboard_files`, "
       "`get_selection_tags`, `tokenize`"},
      {R"({"id":1,"params":{}})", "missing field `method`"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_outcome(c.line), c.outcome) << c.line;

  // The members come in another order than in the table, and the whole request is compared, so
  // both the chosen method and its text count.
  auto r = Request::deserialize(object(R"({"params":{"text":"a b"},"method":"tokenize","id":9})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Request{Request::Tokenize{"a b"}}));
  // This line has no id and still reads, so the request itself does not depend on one.
  EXPECT_EQ(*Request::deserialize(object(R"({"method":"get_selection_tags"})")),
            (Request{Request::GetSelectionTags{}}));
}

}  // namespace
}  // namespace tuvel_core::rpc
