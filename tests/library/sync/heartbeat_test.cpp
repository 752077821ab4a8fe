/*
 * Drives the sync heartbeat against a fake HTTP server on loopback and checks both the request it
 * sends and the events it puts on the bus. A reply travels through heartbeat to the event bus and
 * on to Published, which collects events under a mutex. Since the bus may deliver after the poll
 * has returned, a marker is published behind the polls, and waiting for it shows that anything
 * earlier has arrived. The last test starts HeartbeatSyncer and follows its loop by counting
 * credential and HTTP requests.
 */
#include "library/sync/heartbeat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json/write.h"
#include "fakes/dispatch_peer.h"
#include "fakes/net/http_server.h"
#include "fakes/net/socket.h"
#include "fakes/test_log.h"

namespace tuvel_library::ws::heartbeat {
namespace {

using namespace std::chrono_literals;

// The "server" notifications the event bus hands on, as compact text.
class Published {
 public:
  // The callback captures this, so a Published must outlive the bus built on its peer; the tests
  // declare it before the bus, which is therefore destroyed first.
  tuvel_test::DispatchPeer peer() {
    return tuvel_test::DispatchPeer([this](std::string_view method, tuvel_rpc::Value params) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(method) + " " + tuvel_base::json::to_text(params));
      changed_.notify_all();
    });
  }
  // Returns once n events are in or after 20 seconds, whichever comes first, so a caller can get
  // fewer than n entries and has to check the result.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return seen_.size() >= n; });
    return seen_;
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_. Entries stay in arrival order and are not removed, so the n of wait_for
  // counts from the start of the object.
  std::vector<std::string> seen_;
};

// A marker the bus sends after the polls under test, so that "nothing published" is read only
// once everything before it has passed the bus.
void publish_marker(const event_loop::EventBus& bus) {
  bus.publish(event_loop::Event{event_loop::Event::Synced{0, 0, 0, 0}});
}

client::CredentialSource signed_in() {
  return [] { return client::Credentials{7, "tok", std::string("ref")}; };
}

// The interval is left at its default; the last test shortens it for its quick loop and relies on
// it for its long wait.
Inputs inputs_for(const tuvel_test::net::FakeHttpServer& server, event_loop::EventBus bus,
                  client::CredentialSource who) {
  config::Hosts hosts = config::Hosts::builtin();
  hosts.sync_secure = false;
  hosts.sync_host = "127.0.0.1:" + std::to_string(server.port());
  return Inputs{.hosts = hosts,
                .client_id = std::string(40, 'a'),
                .credentials = std::move(who),
                .bus = std::move(bus)};
}

TEST(HeartbeatTest, BaseUrlTakesTheEnvironmentsHostAndTheSecureFlagsScheme) {
  config::Hosts hosts = config::Hosts::builtin();
  hosts.sync_host = "sync.example";
  hosts.sync_secure = true;
  EXPECT_EQ(base_url(hosts, nullptr), "https://sync.example/heartbeat");
  EXPECT_EQ(base_url(hosts, "127.0.0.1:9"), "https://127.0.0.1:9/heartbeat");
  // Only a null pointer selects sync_host: an empty string counts as a given host and leaves
  // nothing between the scheme and the path.
  EXPECT_EQ(base_url(hosts, ""), "https:///heartbeat");
  hosts.sync_secure = false;
  EXPECT_EQ(base_url(hosts, nullptr), "http://sync.example/heartbeat");
}

TEST(HeartbeatTest, RepliesToEvents) {
  struct Case {
    std::string body;
    bool sync;
  };
  // Just the JSON boolean true under the key sync leads to an event; a string, a missing key, an
  // array or unparsable text does not.
  const std::vector<Case> cases = {{R"({"sync":true})", true},
                                   {R"({"sync":false})", false},
                                   {R"({"sync":"true"})", false},
                                   {"{}", false},
                                   {"[true]", false},
                                   {"not json", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    tuvel_test::net::FakeHttpServer server;
    server.route("GET", "/heartbeat", [&](const tuvel_test::net::ReceivedRequest&) {
      return tuvel_test::net::Reply::json(200, c.body);
    });
    Published published;
    event_loop::EventBus bus(published.peer().box_clone());
    const Inputs in = inputs_for(server, bus, signed_in());
    heartbeat(in, base_url(in.hosts, nullptr));
    publish_marker(bus);
    // With sync true the list holds the server event and then the marker, so 2; otherwise the
    // marker alone, so 1. An unwanted server event would come ahead of the marker and break the
    // comparison.
    const auto seen = published.wait_for(c.sync ? 2 : 1);
    std::vector<std::string> expected;
    if (c.sync) expected.push_back(R"(server {"message":{"type":"sync"}})");
    expected.push_back(R"(synced {"deletes":0,"gets":0,"locals":0,"posts":0})");
    EXPECT_EQ(seen, expected);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].query,
              "user_id=7&client_id=" + std::string(40, 'a') + "&core_version=0.4.4");
    ASSERT_NE(requests[0].header("authorization"), nullptr);
    EXPECT_EQ(*requests[0].header("authorization"), "Bearer tok");
  }
}

TEST(HeartbeatTest, SignedOutSendsNothingAndUnreachableLogsEachPoll) {
  tuvel_test::use_test_log();
  tuvel_test::net::FakeHttpServer server;
  Published published;
  event_loop::EventBus bus(published.peer().box_clone());
  Inputs out = inputs_for(server, bus, [] { return std::optional<client::Credentials>(); });
  heartbeat(out, base_url(out.hosts, nullptr));
  EXPECT_EQ(server.requests().size(), 0u);

  // The log may already hold errors, so only the difference counts: two failed polls must add two
  // entries, not one for the first failure.
  const std::size_t before = tuvel_test::test_log_count("ERROR: ");
  Inputs unreachable = inputs_for(server, bus, signed_in());
  unreachable.hosts.sync_host = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  heartbeat(unreachable, base_url(unreachable.hosts, nullptr));
  heartbeat(unreachable, base_url(unreachable.hosts, nullptr));
  EXPECT_EQ(tuvel_test::test_log_count("ERROR: "), before + 2);
  publish_marker(bus);
  EXPECT_EQ(published.wait_for(1).size(), 1u) << "no sync event";
}

// The poller polls at once, then once per interval, asking the source each time (also while
// signed out); a stop ends its wait at once, without another poll.
TEST(HeartbeatTest, PollsAtOnceThenPerIntervalAndAStopEndsTheWait) {
  tuvel_test::net::FakeHttpServer server;
  server.route("GET", "/heartbeat", [](const tuvel_test::net::ReceivedRequest&) {
    return tuvel_test::net::Reply::json(200, "{}");
  });
  Published published;
  event_loop::EventBus bus(published.peer().box_clone());

  // Signed out, a short interval: the loop goes on.
  auto asks = std::make_shared<std::atomic<int>>(0);
  Inputs quiet = inputs_for(server, bus, [asks] {
    ++*asks;
    return std::optional<client::Credentials>();
  });
  quiet.interval = 1ms;
  HeartbeatSyncer looping = HeartbeatSyncer::start(quiet);
  for (int i = 0; i < 2000 && asks->load() < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(asks->load(), 3);
  looping.stop();

  // Signed in with the real interval: one request at once, and the stop ends the minute's wait
  // (the thread lets go of its inputs).
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  Inputs in = inputs_for(server, bus, [alive] { return client::Credentials{7, "tok", {}}; });
  // From here the credentials lambda holds the only strong reference, and once in is overwritten
  // below only the poller's copy is left, so watch expires when the thread drops its inputs.
  alive.reset();
  HeartbeatSyncer poller = HeartbeatSyncer::start(std::move(in));
  in = Inputs{.bus = bus};
  for (int i = 0; i < 2000 && server.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().size(), 1u);
  poller.stop();
  // About 20 seconds at most, less than the minute's interval, so expiry within this loop means
  // the stop cut the wait short.
  for (int i = 0; i < 2000 && !watch.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watch.expired()) << "the thread still waits out its interval";
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tuvel_library::ws::heartbeat
