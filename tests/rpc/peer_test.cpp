/*
 * Checks the peer, the shared end of the channel through which threads send notifications,
 * requests and responses and queue work for the main loop. A request gets the next id and an entry
 * that is settled once: by a response, a failed write, the time limit or a disconnect. Messages
 * and idle tokens wait in queues that the tests empty by hand, in place of the main loop. Threads
 * play the front end or a second sender where a call has to block.
 */
#include "rpc/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rpc/channel_fixture.h"
#include "rpc/notification_piece.h"

namespace tuvel_rpc {
namespace {

using testing::CapturedOutput;

struct PeerTest : ::testing::Test {
  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  RawPeer peer{out};
};

Object params_with(std::string key, Value value) {
  Object o;
  o.emplace_back(std::move(key), std::move(value));
  return o;
}

TEST_F(PeerTest, WritesCompactSortedLines) {
  // The keys go in as type, then path, and the expected line has them the other way round, which
  // shows that writing sorts them.
  Object change;
  change.emplace_back("type", "assoc");
  change.emplace_back("path", "/a");
  peer.send_rpc_notification("sync", params_with("changes", Array{Value(change)}));
  peer.respond(Response(Value(Array{Value(1), Value(2)})), 4);
  peer.respond(std::unexpected(RemoteError::invalid_request(Value("why"))), 5);
  // The first request gets id 0, though responses 4 and 5 went out before it: their ids belong to
  // the other side and do not touch the peer's own count.
  peer.send_rpc_request_async("resolve_proxy", params_with("url", "https://api.nuvolk.example/"),
                              [](Outcome) {});
  EXPECT_EQ(
      out->lines(),
      (std::vector<std::string>{
          R"({"method":"sync","params":{"changes":[{"path":"/a","type":"assoc"}]}})",
          R"({"id":4,"result":[1,2]})",
          R"({"error":{"code":-32600,"data":"why","message":"Invalid request"},"id":5})",
          R"({"id":0,"method":"resolve_proxy","params":{"url":"https://api.nuvolk.example/"}})",
      }));
}

// Each write's bytes, in order.
class WritesOutput final : public Output {
 public:
  std::expected<void, std::string> write_all(std::string_view data) override {
    std::lock_guard lock(mutex_);
    // Keeps the writes apart instead of joining them, because the test is about where one write
    // ends and the next begins.
    writes_.emplace_back(data);
    return {};
  }
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// A first state pass is megabytes on one line: it goes out in pieces through one buffer, and
// another thread's line never lands inside it.
TEST(PeerPieces, ALongLineGoesOutInPiecesThatNoOtherLineSplits) {
  auto out = std::make_shared<WritesOutput>();
  RawPeer peer(out);
  Object branch;
  for (int i = 0; i < 20'000; ++i) {
    branch.emplace_back("~s" + std::to_string(i),
                        params_with("title", "a \"title\" " + std::to_string(i)));
  }
  const Value params(params_with("changes", Value(std::move(branch))));
  // The line as it would be in one piece. The check below makes sure that it is long enough to be
  // split several times.
  const std::string whole = R"({"method":"sync","params":)" + to_compact(params) + "}\n";
  ASSERT_GT(whole.size(), 4 * kNotificationPiece);

  // Sends short lines through the same peer during the long write. They may land before or after
  // the long line, but not inside it.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) peer.send_rpc_notification("note", params_with("n", i));
  });
  peer.send_rpc_notification("sync", params);
  other.join();

  std::string text;
  std::size_t pieces = 0;
  bool in_long = false;
  // The long line runs from its opening piece to the first write ending in a line feed. Compact
  // JSON escapes line feeds inside strings, so no earlier piece can end in one. Whatever is
  // written in between is added to `text`, so a note that got inside would make the final
  // comparison fail.
  for (const std::string& w : out->writes()) {
    if (w.starts_with(R"({"method":"sync")")) in_long = true;
    if (in_long) {
      ++pieces;
      // Every piece but the last holds at least the piece size; none holds the whole line.
      if (!w.ends_with('\n')) {
        EXPECT_GE(w.size(), kNotificationPiece);
      }
      EXPECT_LT(w.size(), whole.size());
      text += w;
      if (w.ends_with('\n')) in_long = false;
    } else {
      EXPECT_TRUE(w.starts_with(R"({"method":"note")") && w.ends_with("}\n")) << w;
    }
  }
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(text, whole);
}

TEST_F(PeerTest, RequestsAreNumberedAndSettledOnce) {
  std::vector<std::string> outcomes;
  auto record = [&](std::string name) {
    return [&outcomes, name](Outcome outcome) {
      outcomes.push_back(name + ":" + (outcome ? to_compact(*outcome) : outcome.error().debug()));
    };
  };
  peer.send_rpc_request_async("a", Value(), record("a"));
  peer.send_rpc_request_async("b", Value(), record("b"));
  peer.send_rpc_request_async("c", Value(), record("c"));
  peer.send_rpc_request_async("d", Value(), record("d"));
  // Ids run from 0 to 3 for a to d, so id 2 settles c, ahead of the requests sent before it.
  peer.handle_response(2, Value(true));
  peer.handle_response(2, Value(false));  // already answered: logged, dropped
  peer.handle_response(9, Value(false));  // never asked
  peer.disconnect();                      // the rest fail, lowest id first
  peer.disconnect();                      // harmless
  EXPECT_EQ(outcomes, (std::vector<std::string>{"c:true", "a:PeerDisconnect", "b:PeerDisconnect",
                                                "d:PeerDisconnect"}));
  EXPECT_TRUE(peer.needs_exit());
  // The fourth line is still d's request: neither the stray responses nor the disconnects put a
  // line before it. A null params value is written out, not omitted.
  EXPECT_EQ(out->lines()[3], R"({"id":3,"method":"d","params":null})");
}

TEST_F(PeerTest, AFailedWriteFailsTheRequestAtOnce) {
  out->set_failing(true);
  std::string got;
  // The callback runs before the call returns, with the write's error text inside the `Io` error.
  peer.send_rpc_request_async("a", Value(), [&](Outcome o) { got = o ? "ok" : o.error().debug(); });
  EXPECT_EQ(got, "Io(Broken pipe (os error 32))");
  out->set_failing(false);
  peer.handle_response(0, Value(1));  // the entry is gone
  EXPECT_EQ(got, "Io(Broken pipe (os error 32))");
}

TEST_F(PeerTest, WaitingRequestGetsItsAnswerFromAnotherThread) {
  std::thread answer([&] {
    // Answering only after the request line has appeared makes sure that id 0 is already entered;
    // a response to an unknown id would be dropped and the caller would go on waiting.
    ASSERT_TRUE(out->wait_lines(1));
    peer.handle_response(0, Value("DIRECT"));
  });
  auto outcome = peer.send_rpc_request("resolve_proxy", params_with("url", "u"));
  answer.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, Value("DIRECT"));
  EXPECT_TRUE(peer.sync_request_sent());

  std::thread shut([&] {
    ASSERT_TRUE(out->wait_lines(2));
    peer.disconnect();
  });
  outcome = peer.send_rpc_request("resolve_proxy", Value());
  shut.join();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), error::Error::Kind::PeerDisconnect);
}

TEST_F(PeerTest, WaitingRequestGivesUpAfterItsTimeLimit) {
  peer.set_request_time_limit(std::chrono::milliseconds(50));
  auto outcome = peer.send_rpc_request("resolve_proxy", Value());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), error::Error::Kind::TimedOut);
  peer.handle_response(0, Value("late"));  // no entry left: dropped
  // The request that timed out used up id 0, so this one gets 1. As ids are not used again, a late
  // answer cannot settle a newer request.
  peer.send_rpc_request_async("x", Value(), [](Outcome) {});
  EXPECT_EQ(out->lines().back(), R"({"id":1,"method":"x","params":null})");
}

TEST_F(PeerTest, QueuesIdleTokensAndDispatchedMessages) {
  EXPECT_FALSE(peer.request_is_pending());
  // Equal idle tokens are not merged: two calls give two tokens, unlike the coalesced messages
  // further down.
  peer.schedule_idle(7);
  peer.schedule_idle(7);
  EXPECT_EQ(peer.try_get_idle(), 7u);
  EXPECT_EQ(peer.try_get_idle(), 7u);
  EXPECT_FALSE(peer.try_get_idle().has_value());

  // A read error takes a place in the queue like a message and comes out in its turn, before the
  // message dispatched after it.
  peer.put_rx(std::unexpected(ReadError::not_object()));
  EXPECT_TRUE(peer.request_is_pending());
  peer.dispatch("library", "pin_created", Value(Object{}));
  auto first = peer.try_take_rx();
  // The outer optional tells whether anything was waiting, the inner result whether it was a
  // message or a read error.
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->has_value());
  auto second = peer.try_take_rx();
  ASSERT_TRUE(second.has_value() && second->has_value());
  EXPECT_EQ(to_compact((*second)->value()),
            R"({"method":"pin_created","ns":"library","params":{}})");
  EXPECT_FALSE((*second)->get_id().has_value());
}

// The method of a taken message, or "" for a read error.
std::string taken_method(const std::optional<ReadResult>& taken) {
  if (!taken || !taken->has_value()) return "";
  const Value* method = (*taken)->value().if_object()->find("method");
  return method != nullptr ? to_compact(*method) : "";
}

// Messages that may come faster than the main loop takes them: one whose key waits already adds
// nothing (the others keep their place), a key taken may come again, and once the queue holds
// its share of distinct keys the caller waits until the main loop takes one.
TEST_F(PeerTest, CoalescedMessagesWaitOnceAKeyAndHoldTheSenderWhileTheirShareIsFull) {
  EXPECT_TRUE(peer.dispatch_coalesced("library", "server", Value(Object{}), "sync"));
  peer.dispatch("library", "pin_created", Value(Object{}));
  // The result tells whether the message was queued. These calls return false, and the one
  // "server" message keeps its place ahead of pin_created.
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(peer.dispatch_coalesced("library", "server", Value(Object{}), "sync"));
  }
  EXPECT_TRUE(peer.dispatch_coalesced("library", "other", Value(Object{}), "auth"));
  // Two, not three: pin_created went in through plain `dispatch`, which does not count towards the
  // share.
  EXPECT_EQ(peer.coalesced_waiting(), 2u);
  EXPECT_EQ(taken_method(peer.try_take_rx()), R"("server")");
  EXPECT_EQ(peer.coalesced_waiting(), 1u);
  // Taken, the key may wait again, behind what came before it.
  EXPECT_TRUE(peer.dispatch_coalesced("library", "server", Value(Object{}), "sync"));
  EXPECT_EQ(taken_method(peer.try_take_rx()), R"("pin_created")");
  EXPECT_EQ(taken_method(peer.try_take_rx()), R"("other")");
  EXPECT_EQ(taken_method(peer.try_take_rx()), R"("server")");
  EXPECT_FALSE(peer.try_take_rx().has_value());

  // Distinct keys "0", "1" and so on, because a repeated key would add nothing and the share would
  // never fill.
  for (std::size_t i = 0; i < Peer::kCoalescedWaiting; ++i) {
    ASSERT_TRUE(peer.dispatch_coalesced("library", "server", Value(Object{}), std::to_string(i)));
  }
  std::atomic<bool> queued = false;
  std::thread sender([&] {
    queued = peer.dispatch_coalesced("library", "server", Value(Object{}), "one more");
  });
  // Gives the sender time to reach its wait. The flag must still be false then, and the count must
  // not have gone past the share.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(queued);
  EXPECT_EQ(peer.coalesced_waiting(), Peer::kCoalescedWaiting);
  // Taking one message frees one place, which the waiting sender fills at once, so the count is
  // back at the full share after the join.
  ASSERT_TRUE(peer.try_take_rx().has_value());
  sender.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(peer.coalesced_waiting(), Peer::kCoalescedWaiting);

  // A sender held while the front end goes is let go.
  std::thread held([&] {
    queued = peer.dispatch_coalesced("library", "server", Value(Object{}), "after the end");
  });
  // The queue is full again, so the sender cannot get in. Whether the disconnect comes before or
  // during its wait, the call returns false, and as `queued` was true until now, the check shows
  // that it did return.
  peer.disconnect();
  held.join();
  EXPECT_FALSE(queued);
}

}  // namespace
}  // namespace tuvel_rpc
