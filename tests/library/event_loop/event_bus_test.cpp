/*
 * Runs an event bus from end to end: four threads publish numbered events through copies of one
 * EventBus, the bus thread hands them to a peer, and the test reads them back from that peer's
 * queue. A wrapper around the peer fulfils a promise when it is destroyed, which is how the test
 * learns that the bus thread has let go of it. The order matters: publish, drop the last sender,
 * wait for the promise, and only then read the queue.
 */
#include "library/event_loop/event_bus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_library::event_loop {
namespace {

using tuvel_rpc::Peer;
using tuvel_rpc::RawPeer;
using tuvel_rpc::Value;

// The bus thread's own handle: passes everything on to a RawPeer and tells when it is released,
// which the thread does once it has left its loop.
class ReleaseWatchingPeer final : public Peer {
 public:
  ReleaseWatchingPeer(RawPeer inner, std::promise<void> released)
      : inner_(std::move(inner)), released_(std::move(released)) {}
  ~ReleaseWatchingPeer() override { released_.set_value(); }

  // Clones the inner peer and not this wrapper, so the end of a clone leaves released_ alone. A
  // second set_value on the same promise would throw.
  std::unique_ptr<Peer> box_clone() const override { return inner_.box_clone(); }
  void send_rpc_notification(std::string_view method, const Value& params) override {
    inner_.send_rpc_notification(method, params);
  }
  void send_rpc_request_async(std::string_view method, const Value& params,
                              tuvel_rpc::ResultCallback callback) override {
    inner_.send_rpc_request_async(method, params, std::move(callback));
  }
  tuvel_rpc::Outcome send_rpc_request(std::string_view method, const Value& params) override {
    return inner_.send_rpc_request(method, params);
  }
  bool request_is_pending() const override { return inner_.request_is_pending(); }
  void schedule_idle(std::uint64_t token) override { inner_.schedule_idle(token); }
  void schedule_timer(tuvel_rpc::Clock::time_point after, std::uint64_t token) override {
    inner_.schedule_timer(after, token);
  }
  void dispatch(std::string_view ns, std::string_view method, Value params) override {
    // Slow the thread down so that senders finish first and the queue really holds events when
    // the last sender goes.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    inner_.dispatch(ns, method, std::move(params));
  }

 private:
  RawPeer inner_;
  std::promise<void> released_;
};

TEST(EventBusTest, CarriesEveryThreadsEventsInOrderAndEndsAfterTheLastSender) {
  // Lives outside the bus's block, because what the bus dispatches through its copy is read from
  // here after the bus is gone.
  RawPeer core(std::make_shared<tuvel_rpc::testing::CapturedOutput>());
  std::promise<void> released;
  // Taken before the promise is moved into the wrapper; a moved-from promise has no state left to
  // give a future for.
  std::future<void> thread_done = released.get_future();
  constexpr int kThreads = 4;
  constexpr int kEach = 100;
  {
    EventBus bus(std::make_unique<ReleaseWatchingPeer>(core, std::move(released)));
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
      // Each sender holds its own copy, like a job's context.
      senders.push_back(tuvel_base::spawn_thread("sender", [bus, t] {
        for (int i = 0; i < kEach; ++i) {
          bus.publish(Event{Event::TaskProgress{t, "job", kEach, i, std::nullopt}});
        }
      }));
    }
    for (std::thread& s : senders) s.join();
    // The senders' threads are joined, but bus itself is still in scope and counts as a sender, so
    // the thread must stay even with an empty queue. The zero wait only looks at the state.
    EXPECT_EQ(thread_done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the bus ended while a sender remained";
  }
  // Leaving the block dropped the last sender. The 400 events cost at least 50 microseconds each,
  // so about 20 ms or more in all; the long limit only keeps a hang from blocking the test
  // forever.
  ASSERT_EQ(thread_done.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  std::map<std::int64_t, std::vector<std::int32_t>> done_by_task;
  int total = 0;
  // Reads until the queue is empty. That is the full set of events only because the bus thread has
  // already finished dispatching.
  while (auto read = core.try_take_rx()) {
    ASSERT_TRUE(*read);
    Value message = std::move(**read).take_value();
    const tuvel_rpc::Object& object = *message.if_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(*object.find("ns"), Value("library"));
    EXPECT_EQ(*object.find("method"), Value("task_progress"));
    auto event = Event::deserialize(
        Value(tuvel_rpc::Object{[&] {
          tuvel_rpc::Object rest;
          rest.emplace_back("method", *object.find("method"));
          rest.emplace_back("params", *object.find("params"));
          return rest;
        }()}));
    ASSERT_TRUE(event) << event.error().message();
    const auto& progress = std::get<Event::TaskProgress>(event->value);
    // Events of different threads may interleave, so order is checked per sender: task_id carries
    // t and done carries i, and each list must come out as 0 to 99.
    done_by_task[progress.task_id].push_back(progress.done);
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
  std::vector<std::int32_t> in_order(kEach);
  for (int i = 0; i < kEach; ++i) in_order[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(done_by_task[t], in_order) << "thread " << t;
}

}  // namespace
}  // namespace tuvel_library::event_loop
