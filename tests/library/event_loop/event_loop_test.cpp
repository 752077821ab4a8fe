/*
 * Drives an EventLoop over a captured output and a peer. State changes and requests appear as
 * lines of output, while dispatched events land in the receive queue of the peer. The fixture
 * keeps the peer from which the loop's handle was cloned, so a test can read or configure the same
 * channel from outside.
 */
#include "library/event_loop/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_library::event_loop {
namespace {

using tuvel_rpc::RawPeer;

class EventLoopTest : public ::testing::Test {
 protected:
  // Declaration order is construction order here: peer_ needs output_, and loop_ needs a clone of
  // peer_.
  std::shared_ptr<tuvel_rpc::testing::CapturedOutput> output_ =
      std::make_shared<tuvel_rpc::testing::CapturedOutput>();
  RawPeer peer_{output_};
  EventLoop loop_{peer_.box_clone()};
};

TEST_F(EventLoopTest, SyncStateSendsTheChangesAsOneNotification) {
  // An empty list is not skipped; it gives a notification with an empty changes array.
  loop_.sync_state({});
  loop_.sync_state({Change{Change::Dissoc{"/a"}}, Change{Change::Conj{"/n", json::Value(1)}}});
  EXPECT_EQ(output_->lines(),
            (std::vector<std::string>{
                R"({"method":"sync","params":{"changes":[]}})",
                R"({"method":"sync","params":{"changes":[{"path":"/a","type":"dissoc"},)"
                R"({"path":"/n","type":"conj","value":1}]}})"}));
}

TEST_F(EventLoopTest, CopiesReachTheSameChannel) {
  const EventLoop copy = loop_;
  EventLoop other = copy;
  other.dispatch_event("router", "refresh", json::Value(json::Object{}));
  auto read = peer_.try_take_rx();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(json::to_text((*read)->value()), R"({"method":"refresh","ns":"router","params":{}})");
}

TEST_F(EventLoopTest, AFailedRequestIsAnRpcError) {
  // Nothing answers the request, so it ends by this limit. The limit is set on peer_, and the test
  // relies on the clone inside loop_ obeying it.
  peer_.set_request_time_limit(std::chrono::milliseconds(10));
  auto answer = loop_.send_request("resolve_proxy", json::Value(json::Object{}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), error::Kind::Rpc);
  EXPECT_EQ(answer.error().text(), "Rpc error: TimedOut");
  // The request line is written even though the call fails. Waiting for it first makes index 0
  // below valid.
  ASSERT_TRUE(output_->wait_lines(1));
  EXPECT_TRUE(output_->lines()[0].find(R"("method":"resolve_proxy")") != std::string::npos);
}

}  // namespace
}  // namespace tuvel_library::event_loop
