// The fake service's heartbeat: a live access token needed, and the reply's "sync" as set.
#include <gtest/gtest.h>

#include "fake_checks/raw_client.h"
#include "fakes/service/fake_service.h"

namespace tuvel_test::service {
namespace {

// One service and one issued token serve all the rows. Each row sets the sync knob, then asks over
// a connection of its own and compares the body byte for byte. The last two rows keep the knob at
// "true", so their error bodies show that the token decides before the knob does.
TEST(HeartbeatRouteTest, AnswersTheSetSyncMemberToALiveToken) {
  FakeService service({.tls = false});
  const std::string token = service.issue_tokens().access_token;
  const struct {
    const char* name;
    // Raw JSON text for the member's value: with quotes inside it the reply holds a string, and
    // nullopt leaves the member out.
    std::optional<std::string> knob;
    std::string authorization;
    std::string body;
  } cases[] = {
      {"at start", "false", "Bearer " + token, R"({"sync":false})"},
      {"true", "true", "Bearer " + token, R"({"sync":true})"},
      {"a text", R"("true")", "Bearer " + token, R"({"sync":"true"})"},
      {"no member", std::nullopt, "Bearer " + token, "{}"},
      {"no token", "true", "", R"({"err":401,"msg":"Login required"})"},
      {"unknown token", "true", "Bearer at-0", R"({"err":403,"msg":"Token invalid"})"},
  };
  const std::uint16_t port =
      static_cast<std::uint16_t>(std::stoi(service.host().substr(service.host().find(':') + 1)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.set_heartbeat_sync(c.knob);
    RawClient client(port);
    std::string request = "GET /heartbeat?user_id=42 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    // An empty authorization sends no header at all, a different case (401) from a header with an
    // unknown token (403).
    if (!c.authorization.empty()) request += "Authorization: " + c.authorization + "\r\n";
    ASSERT_TRUE(client.send(request + "\r\n"));
    ASSERT_TRUE(client.head());
    EXPECT_EQ(client.read(c.body.size()), c.body);
  }
}

}  // namespace
}  // namespace tuvel_test::service
