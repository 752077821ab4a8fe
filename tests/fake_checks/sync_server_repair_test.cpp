// The fake sync server acts on the repair_hash_tree message a client sends on the service's
// websocket endpoint, from a bare socket: a lagging tree takes in the leaves named, and only those.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fake_checks/raw_client.h"
#include "fakes/service/sync_server.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test::service {
namespace {

std::string leaf_text(std::uint16_t kind, std::int64_t id) {
  return fmt::format("{:04x}{:016x}", kind, static_cast<std::uint64_t>(id));
}

TEST(SyncServerRepairTest, ARepairMessageOnTheWebsocketRecomputesTheLeavesItNames) {
  FakeService service(FakeService::Options{.tls = false});
  FakeSyncServer server(service);
  const std::int64_t gone = service.add_pin({.raw_text = "goes while the tree lags"});
  ASSERT_TRUE(server.leaf(0, gone));
  server.set_lagging(true);
  const std::int64_t named = service.add_board({.title = "named"});
  const std::int64_t other = service.add_board({.title = "not named"});
  ASSERT_TRUE(service.remove_pin(gone));

  RawClient client(service.ws().port());
  ASSERT_TRUE(client.send("GET /ws HTTP/1.1\r\nHost: " + service.host() +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                          "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
  const auto head = client.head();
  ASSERT_TRUE(head && head->starts_with("HTTP/1.1 101 ")) << head.value_or("(no head)");
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = R"({"type":"login"})", .mask = 7})));
  ASSERT_TRUE(service.ws().wait_message("login"));
  const std::string repair =
      fmt::format(R"({{"type":"repair_hash_tree","leaves":["{}","{}","zz"]}})", leaf_text(1, named),
                  leaf_text(0, gone));
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = repair, .mask = 9})));
  ASSERT_TRUE(service.ws().wait_message("repair_hash_tree"));

  const auto board_leaf = server.leaf(1, named);
  ASSERT_TRUE(board_leaf);
  const auto pin_leaf = server.leaf(0, gone);
  ASSERT_TRUE(pin_leaf);
  EXPECT_EQ(pin_leaf->hash, std::string(20, '\0'));  // a tombstone
  EXPECT_FALSE(server.leaf(1, other));               // still lagging for the rest
  // The changed tree is pushed to the logged-in client.
  EXPECT_EQ(client.read(17), ws_frame_bytes({.payload = R"({"type":"sync"})"}));

  // A repair that changes nothing pushes nothing: the next frame is the one pushed to all.
  ASSERT_TRUE(client.send(ws_frame_bytes({.payload = repair, .mask = 9})));
  ASSERT_TRUE(service.ws().wait_message("repair_hash_tree", 2));
  ASSERT_EQ(service.ws().push("x"), 1u);
  EXPECT_EQ(client.read(3), std::string("\x81\x01x"));
}

}  // namespace
}  // namespace tuvel_test::service
