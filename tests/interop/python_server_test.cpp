// The python3-websockets sync-server stand-in (the peer of the core's channel in the black-box
// interoperation test) from a bare socket that speaks the channel as the core does.
#include <gtest/gtest.h>

#include "fake_checks/raw_client.h"
#include "fakes/python_ws_server.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test {
namespace {

using namespace std::string_literals;
using service::ws_frame_bytes;
namespace ws_opcode = service::ws_opcode;

TEST(PythonServerTest, TakesTheLoginPushesSyncPingsAndCloses) {
  PythonWsServer server;
  ASSERT_NE(server.port(), 0) << server.errors();
  RawClient client(server.port());
  // The standard's sample key: the accept value is checked against the standard, not our code.
  ASSERT_TRUE(client.send("GET /ws HTTP/1.1\r\nHost: " + server.host() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n"));
  const auto head = client.head();
  ASSERT_TRUE(head);
  EXPECT_TRUE(head->starts_with("HTTP/1.1 101 ")) << *head;
  EXPECT_NE(head->find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos)
      << *head;
  EXPECT_EQ(server.line(), "connected 1 /ws");

  const std::string login =
      R"({"type":"login","user_id":42,"access_token":"at","refresh_token":null,"core_version":"0.4.4"})";
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = login, .mask = 0x0badcafe})));
  EXPECT_EQ(server.line(), "received 1 " + login);
  EXPECT_EQ(client.read(17), "\x81\x0f{\"type\":\"sync\"}"s);
  EXPECT_EQ(client.read(7), "\x89\x05tuvel"s);
  // The text ping gets the text pong; the text pong (the channel's answer to a ping frame) ends
  // the connection with a close frame.
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = R"({"type":"ping"})", .mask = 1})));
  EXPECT_EQ(client.read(17), "\x81\x0f{\"type\":\"pong\"}"s);
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = R"({"type":"pong"})", .mask = 2})));
  EXPECT_EQ(client.read(4), "\x88\x02\x03\xe8"s);
  ASSERT_TRUE(client.send(
      ws_frame_bytes({.opcode = ws_opcode::kClose, .payload = "\x03\xe8"s, .mask = 3})));
  // It half-closes, then waits for our side of the connection to go.
  EXPECT_TRUE(client.ends());
  client.close();
  EXPECT_EQ(server.line_starting("closed"), "closed 1 1000");
}

}  // namespace
}  // namespace tuvel_test
