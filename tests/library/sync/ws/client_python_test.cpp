// The websocket client against a server written by no one here: python3-websockets
// (tests/interop/ws_server.py), so that the framing is not only checked against our own fake.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "fakes/dispatch_peer.h"
#include "fakes/python_ws_server.h"
#include "library/sync/ws/client.h"

namespace tuvel_library::ws::client {
namespace {

using namespace std::chrono_literals;

TEST(ClientWithPythonServerTest, HandshakeLoginPushedSyncPingAndClose) {
  tuvel_test::PythonWsServer server;
  ASSERT_NE(server.port(), 0) << server.errors();
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> seen;
  auto peer =
      std::make_unique<tuvel_test::DispatchPeer>([&](std::string_view, tuvel_rpc::Value params) {
        std::lock_guard lock(mutex);
        seen.push_back(tuvel_base::json::to_text(params));
        changed.notify_all();
      });
  Options options;
  options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) {
    return tuvel_nuvolk::proxy::Proxy::direct();
  };
  setenv("TUVEL_WS_HOST", server.host().c_str(), 1);
  Client client(
      "unused.example", false, std::move(peer),
      [] {
        return Credentials{42, "at", std::nullopt};
      },
      options);
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(server.line(), "connected 1 /ws");
  EXPECT_EQ(
      server.line(),
      R"(received 1 {"type":"login","user_id":42,"access_token":"at","refresh_token":null,"core_version":"0.4.4"})");
  // The ping frame is answered with the text pong, after which the server closes.
  EXPECT_EQ(server.line_starting("received 1 {\"type\":\"pong\"}"),
            "received 1 {\"type\":\"pong\"}");
  EXPECT_NE(server.line_starting("closed 1"), "");
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 20s, [&] { return seen.size() >= 3; });
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"message":{"type":"connected"}})",
                                            R"({"message":{"type":"sync"}})",
                                            R"({"message":{"type":"disconnected"}})"}));
  unsetenv("TUVEL_WS_HOST");
  // The channel's threads report into `seen`: they end before it goes.
  client.stop(10s);
}

// The server's own keep-alive pings with ping frames and fails a connection whose pong frame is
// late: the channel answers each with the ping's payload and stays up over several intervals.
TEST(ClientWithPythonServerTest, TheServersKeepAliveIsAnsweredWithPongFrames) {
  tuvel_test::PythonWsServer server(tuvel_test::PythonWsServer::KeepAlive{0.2, 2.0});
  ASSERT_NE(server.port(), 0) << server.errors();
  std::mutex mutex;
  std::vector<std::string> seen;
  auto peer =
      std::make_unique<tuvel_test::DispatchPeer>([&](std::string_view, tuvel_rpc::Value params) {
        std::lock_guard lock(mutex);
        seen.push_back(tuvel_base::json::to_text(params));
      });
  Options options;
  options.resolve_proxy = [](const tuvel_nuvolk::http::Uri&) {
    return tuvel_nuvolk::proxy::Proxy::direct();
  };
  setenv("TUVEL_WS_HOST", server.host().c_str(), 1);
  Client client(
      "unused.example", false, std::move(peer),
      [] {
        return Credentials{42, "at", std::nullopt};
      },
      options);
  ASSERT_TRUE(client.connect());
  EXPECT_EQ(server.line(), "connected 1 /ws");
  // Five answered pings, or the server's end of the connection, whichever comes first.
  std::string line;
  do {
    line = server.line();
  } while (!line.empty() && line != "pongs 1 5" && !line.starts_with("closed"));
  EXPECT_EQ(line, "pongs 1 5");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, std::vector<std::string>{R"({"message":{"type":"connected"}})"});
  }
  client.close();
  EXPECT_NE(server.line_starting("closed 1"), "");
  unsetenv("TUVEL_WS_HOST");
  // The channel's threads report into `seen`: they end before it goes.
  client.stop(10s);
}

}  // namespace
}  // namespace tuvel_library::ws::client
