// A websocket client written elsewhere (python3-websockets) against the fake endpoint, plain and
// over TLS: the fake's server side is checked by a peer that shares none of its code.
#include <gtest/gtest.h>

#include "fakes/line_child.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test::service {
namespace {

class PythonClientTest : public ::testing::TestWithParam<bool> {};

TEST_P(PythonClientTest, TalksTheChannelWithTheFake) {
  WsEndpoint ws({.tls = GetParam()});
  std::vector<std::string> args = {TUVEL_TEST_INTEROP "/ws_client.py", ws.url()};
  if (ws.tls()) args.push_back(ws.certificate_file().string());
  LineChild client("/usr/bin/python3", args);
  ASSERT_EQ(client.line(), "connected") << client.errors();
  ASSERT_TRUE(ws.wait_message("login"));
  // 70,000 bytes: the 64-bit length form.
  const std::string sync = R"({"type":"sync","pad":")" + std::string(70000, 'x') + R"("})";
  EXPECT_EQ(ws.push(sync), 1u);
  EXPECT_EQ(client.line(), "received sync " + std::to_string(sync.size()));
  EXPECT_EQ(client.line(), "received pong 15");
  EXPECT_EQ(client.line(), "pong-frame");
  EXPECT_EQ(client.line(), "closed 1000");
  EXPECT_EQ(client.wait(), 0) << client.errors();

  const auto log = ws.wait_ended(1);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->faults.empty()) << log->faults.front();
  EXPECT_EQ(log->end, "client close");
  EXPECT_EQ(log->client_close_code, 1000);
  std::vector<std::string> types;
  for (const WsMessage& m : log->messages) types.push_back(m.type);
  EXPECT_EQ(types,
            (std::vector<std::string>{"login", "repair_hash_tree", "ping", "repair_hash_tree"}));
  // The message sent in three fragments arrives whole; the last one took the 64-bit length.
  ASSERT_EQ(log->messages.size(), 4u);
  EXPECT_TRUE(log->messages[1].text.ends_with("]}"));
  EXPECT_GT(log->messages[3].text.size(), 65535u);
  std::size_t fragments = 0;
  for (const WsFrame& f : log->frames) {
    if (f.from_client) {
      EXPECT_TRUE(f.masked);
      fragments += f.opcode == ws_opcode::kContinuation ? 1 : 0;
    }
  }
  // Two at least: this client ends a fragmented message with an empty last continuation.
  EXPECT_GE(fragments, 2u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, PythonClientTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace tuvel_test::service
