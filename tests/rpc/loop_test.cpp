/*
 * Runs the RPC main loop against a pipe and a captured output, with a handler that records its
 * calls in order. Lines written to the pipe are read on a separate thread and queued for the main
 * loop, which calls the handler; answers to the loop's own requests reach a waiting caller even
 * while the handler blocks the main thread. The tests pin down which work goes first, what ends
 * the loop and what becomes of requests still open at that point. A run returns only when the
 * input ends, a channel error comes up or the handler throws, so a test has to bring about one of
 * these.
 */
#include "rpc/loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/panic.h"
#include "fakes/test_log.h"
#include "rpc/channel_fixture.h"

namespace tuvel_rpc {
namespace {

using namespace std::chrono_literals;
using testing::CapturedOutput;
using testing::PipeInput;

// Reads {"ns":"t","method":M} as the notification M and {"method":"echo","params":P} as a request.
struct RecordingHandler {
  struct Notification {
    std::string method;
  };
  struct Request {
    std::string method;
    Value params;
  };

  static std::expected<Notification, std::string> read_notification(Value&& message) {
    const Value* ns = member(message, "ns");
    const Value* method = member(message, "method");
    // One text serves for all three failures, so a message that has `ns` but no text as its method
    // is also reported as missing `ns`.
    if (ns == nullptr || method == nullptr || method->if_string() == nullptr) {
      return std::unexpected(std::string("missing field `ns`"));
    }
    return Notification{*method->if_string()};
  }
  static std::expected<Request, std::string> read_request(Value&& message) {
    const Value* method = member(message, "method");
    if (method == nullptr || method->if_string() == nullptr || *method->if_string() != "echo") {
      return std::unexpected(std::string("unknown variant `nope`, expected `echo`"));
    }
    const Value* params = member(message, "params");
    // Absent params become a null value, so the handler gets the same input for a missing `params`
    // as for an explicit null.
    return Request{"echo", params ? *params : Value()};
  }

  void handle_notification(RpcCtx& ctx, Notification n) {
    // The event is recorded before the hook runs, so it is kept even when the hook blocks for long
    // or throws.
    events.push_back("notif:" + n.method);
    if (on_notification) on_notification(ctx, n.method);
  }
  Response handle_request(RpcCtx&, Request r) {
    events.push_back("request:" + r.method);
    // The params go back unchanged as the result, which lets a test read from the output line what
    // the handler received.
    return r.params;
  }
  void idle(RpcCtx& ctx, std::uint64_t token) {
    events.push_back("idle:" + std::to_string(token));
    if (on_idle) on_idle(ctx, token);
  }

  std::vector<std::string> events;
  std::function<void(RpcCtx&, const std::string&)> on_notification;
  std::function<void(RpcCtx&, std::uint64_t)> on_idle;
};

struct LoopTest : ::testing::Test {
  std::shared_ptr<CapturedOutput> out = std::make_shared<CapturedOutput>();
  RpcLoop loop{out};
  PipeInput pipe;
  RecordingHandler handler;

  // Blocks the test thread, which acts as the main thread, until the loop ends. Lines written
  // beforehand wait in the pipe.
  std::expected<void, ReadError> run() { return loop.mainloop(pipe.input(), handler); }
};

TEST_F(LoopTest, HandlesMessagesInOrderThenEndsWithTheInput) {
  pipe.line(R"({"ns":"t","method":"a"})");
  pipe.line(R"({"id":5,"method":"echo","params":{"x":1}})");
  pipe.line(R"({"id":6,"method":"nope"})");  // answered -32600, the loop goes on
  pipe.line(R"({"ns":"t","method":"b"})");
  pipe.close_writer();
  auto result = run();
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:a", "request:echo", "notif:b"}));
  // Only the two messages with an id are answered; the notifications write nothing. An unknown
  // method with an id costs an error reply, whereas the same failure without an id ends the loop,
  // as the next test shows.
  EXPECT_EQ(out->lines(),
            (std::vector<std::string>{
                R"({"id":5,"result":{"x":1}})",
                R"({"error":{"code":-32600,"data":"unknown variant `nope`, expected `echo`","message":"Invalid request"},"id":6})"}));
}

TEST_F(LoopTest, ChannelErrorsEndTheLoop) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {{"", "Json"}, {"[1]", "NotObject"}, {"{\"method\":\"x\"}", "UnknownRequest(missing field `ns`)"}};
  for (const auto& c : cases) {
    auto local_out = std::make_shared<CapturedOutput>();
    RpcLoop local{local_out};
    PipeInput input;
    RecordingHandler h;
    input.line(c.line);
    // A well-formed notification follows the bad line; the empty event list then proves that the
    // loop stopped at the error instead of skipping it.
    input.line(R"({"ns":"t","method":"after"})");
    input.close_writer();
    auto result = local.mainloop(input.input(), h);
    ASSERT_FALSE(result.has_value()) << c.line;
    EXPECT_TRUE(result.error().debug().starts_with(c.error)) << result.error().debug();
    EXPECT_TRUE(h.events.empty()) << c.line;
  }
}

// The pipe's input, telling how many reads have begun.
class CountedInput final : public Input {
 public:
  explicit CountedInput(Input& inner) : inner_(inner) {}
  std::expected<bool, std::string> read_line(std::string& line) override {
    {
      // The count goes up before the inner read starts, as that read may block for good. A count
      // of 4 therefore means that the fourth read has begun, not that it has returned. The lock is
      // released first so that a waiter can look at the count during the read.
      std::lock_guard lock(mutex_);
      ++reads_;
    }
    begun_.notify_all();
    return inner_.read_line(line);
  }
  // Has to be passed on: it is the inner input that blocks, so only its own cancel can end a read
  // that has already begun.
  void cancel() override { inner_.cancel(); }
  bool wait_reads(int count) {
    std::unique_lock lock(mutex_);
    return begun_.wait_for(lock, 20s, [&] { return reads_ >= count; });
  }

 private:
  Input& inner_;
  std::mutex mutex_;
  std::condition_variable begun_;
  int reads_ = 0;
};

TEST_F(LoopTest, AnUnreadableNotificationEndsTheLoopWithoutWaitingForAnotherLine) {
  tuvel_test::use_test_log();
  // Taken before the run, because the test compares counts and lines logged earlier must not
  // matter.
  const std::size_t read_errors = tuvel_test::test_log_count("failed to parse response json");
  CountedInput input(pipe.input());
  std::string got;
  // Read 1 takes "ask", read 2 the answer, read 3 the line without `ns`, and read 4 finds the pipe
  // empty but open. Holding the handler until then makes sure that the loop meets the bad line
  // while a read is blocked, which is the case under test.
  handler.on_notification = [&](RpcCtx& ctx, const std::string&) {
    auto outcome = ctx.get_peer().send_rpc_request("resolve_proxy", Value());
    got = outcome ? to_compact(*outcome) : outcome.error().debug();
    // The reading thread waits for the line after the one that does not read by the time the
    // main loop meets that one.
    EXPECT_TRUE(input.wait_reads(4));
  };
  std::thread front([&] {
    ASSERT_TRUE(out->wait_lines(1));
    pipe.line(R"({"id":0,"result":"DIRECT"})");
    pipe.line(R"({"method":"x"})");
  });
  pipe.line(R"({"ns":"t","method":"ask"})");
  auto running = std::async(std::launch::async, [&] { return loop.mainloop(input, handler); });
  // If the loop does hang, a further line lets the blocked read return, so the test fails with a
  // message instead of standing still in `get()`.
  if (running.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the loop waited for the front end's next line";
    pipe.line(R"({"ns":"t","method":"late"})");
  }
  auto result = running.get();
  front.join();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ReadError::Kind::UnknownRequest);
  EXPECT_EQ(got, "\"DIRECT\"");
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:ask"}));
  // The cancelled read is no read error, though a waiting request was sent.
  EXPECT_EQ(tuvel_test::test_log_count("failed to parse response json"), read_errors);
}

TEST_F(LoopTest, MessagesGoBeforeTimersAndTimersBeforeIdleTokens) {
  auto peer = loop.get_raw_peer();
  handler.on_notification = [&](RpcCtx& ctx, const std::string& method) {
    if (method == "start") {
      // Queued in the reverse of the order expected: idle token, timers, then message. The loop's
      // priorities, not the order of the calls, must produce the result. Timers also arrive
      // through `idle`, told apart here by the tokens 10 and 11.
      ctx.schedule_idle(1);
      ctx.get_peer().schedule_timer(Clock::now(), 10);
      ctx.get_peer().schedule_timer(Clock::now(), 11);
      ctx.get_peer().dispatch("t", "dispatched", Value());
    }
  };
  handler.on_idle = [&](RpcCtx&, std::uint64_t token) {
    // Token 1 is the last to run, so closing the input here ends the loop with nothing left over.
    if (token == 1) pipe.close_writer();
  };
  pipe.line(R"({"ns":"t","method":"start"})");
  ASSERT_TRUE(run().has_value());
  ASSERT_EQ(handler.events.size(), 5u);
  EXPECT_EQ(handler.events[0], "notif:start");
  EXPECT_EQ(handler.events[1], "notif:dispatched");
  std::vector<std::string> timers{handler.events[2], handler.events[3]};
  // The order of the two timers between themselves is left open, so they are sorted before the
  // comparison.
  std::sort(timers.begin(), timers.end());
  EXPECT_EQ(timers, (std::vector<std::string>{"idle:10", "idle:11"}));
  EXPECT_EQ(handler.events[4], "idle:1");
}

TEST_F(LoopTest, ATimerRunsNotBeforeItsInstant) {
  Clock::time_point due;
  Clock::time_point ran;
  handler.on_notification = [&](RpcCtx& ctx, const std::string&) {
    due = Clock::now() + 150ms;
    ctx.get_peer().schedule_timer(due, 3);
  };
  handler.on_idle = [&](RpcCtx&, std::uint64_t) {
    ran = Clock::now();
    pipe.close_writer();
  };
  pipe.line(R"({"ns":"t","method":"go"})");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:go", "idle:3"}));
  // Only the lower bound is checked, since a busy machine may run the timer late but it must never
  // run early.
  EXPECT_GE(ran, due);
}

TEST_F(LoopTest, WorkFromOtherThreadsWakesTheLoop) {
  auto peer = loop.get_raw_peer();
  handler.on_idle = [&](RpcCtx&, std::uint64_t token) {
    if (token == 2) pipe.close_writer();
  };
  std::thread other([&] {
    // No line is ever written in this test, so the reader stays blocked. The pause gives the loop
    // time to run out of work and wait, so that the calls below have to wake it.
    std::this_thread::sleep_for(50ms);
    peer.dispatch("t", "from_thread", Value());
    peer.schedule_idle(2);
  });
  ASSERT_TRUE(run().has_value());
  other.join();
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:from_thread", "idle:2"}));
}

TEST_F(LoopTest, EndOfInputRunsOnlyTheFirstQueuedIdleToken) {
  handler.on_notification = [&](RpcCtx& ctx, const std::string&) {
    ctx.schedule_idle(1);
    ctx.schedule_idle(2);
    ctx.schedule_idle(3);
    // Return only once the end of input waits in the queue, so it goes before the idle tokens.
    pipe.close_writer();
    while (!ctx.get_peer().request_is_pending()) std::this_thread::sleep_for(1ms);
  };
  // After the handler returns, the queue holds the end of input and three idle tokens. The loop
  // takes the end first, still runs token 1 and then stops, so 2 and 3 are never seen.
  pipe.line(R"({"ns":"t","method":"a"})");
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:a", "idle:1"}));
}

TEST_F(LoopTest, AWaitingRequestOnTheMainThreadGetsItsAnswer) {
  std::string got;
  handler.on_notification = [&](RpcCtx& ctx, const std::string& method) {
    if (method != "ask") return;
    auto outcome = ctx.get_peer().send_rpc_request("resolve_proxy", Value());
    got = outcome ? to_compact(*outcome) : outcome.error().debug();
  };
  // The handler occupies the main thread while it waits, so the answer must reach it by way of the
  // reading thread. Id 0 is the loop's first request. The "after" line is queued meanwhile and
  // handled only once the handler has returned.
  std::thread front([&] {
    ASSERT_TRUE(out->wait_lines(1));
    pipe.line(R"({"id":0,"result":"PROXY h:1"})");
    pipe.line(R"({"ns":"t","method":"after"})");
    pipe.close_writer();
  });
  pipe.line(R"({"ns":"t","method":"ask"})");
  ASSERT_TRUE(run().has_value());
  front.join();
  EXPECT_EQ(got, "\"PROXY h:1\"");
  EXPECT_EQ(handler.events, (std::vector<std::string>{"notif:ask", "notif:after"}));
}

TEST_F(LoopTest, EndOfInputReleasesAWaitingRequest) {
  std::string got;
  handler.on_notification = [&](RpcCtx& ctx, const std::string&) {
    auto outcome = ctx.get_peer().send_rpc_request("resolve_proxy", Value());
    got = outcome ? "answer" : outcome.error().debug();
  };
  std::thread front([&] {
    ASSERT_TRUE(out->wait_lines(1));
    // Closing the pipe without an answer fails the open request with `PeerDisconnect`. The handler
    // can then return, and the run still counts as a normal end.
    pipe.close_writer();
  });
  pipe.line(R"({"ns":"t","method":"ask"})");
  ASSERT_TRUE(run().has_value());
  front.join();
  EXPECT_EQ(got, "PeerDisconnect");
}

TEST_F(LoopTest, AFatalFailureInTheHandlerShutsTheChannelAndIsPassedOn) {
  handler.on_notification = [&](RpcCtx&, const std::string&) { tuvel_base::panic("handler broke"); };
  std::string pending;
  // A request without an answer, left open before the run. Its callback must still be called with
  // `PeerDisconnect` although the loop is left by an exception.
  loop.get_raw_peer().send_rpc_request_async("x", Value(), [&](Outcome o) { pending = o ? "ok" : o.error().debug(); });
  pipe.line(R"({"ns":"t","method":"a"})");
  // The input stays open: the loop must not wait for the front end's next line.
  EXPECT_THROW(run(), tuvel_base::Panic);
  EXPECT_EQ(pending, "PeerDisconnect");
}

}  // namespace
}  // namespace tuvel_rpc
