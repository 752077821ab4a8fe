// The running core under a sync server that pushes without pause: a flood of "sync" and
// "sync_auth" pushes leaves the front end answered and runs the work each asks for a bounded
// number of times, a failing sync keeps one task row for all the pushes that ask for it again, and
// a local edit whose push fails reaches the service by its retries while the pushes go on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "blackbox/core_session.h"
#include "blackbox/fake_service_env.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "fakes/service/ws_endpoint.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::query_main_db;
using tuvel_test::TempDir;
namespace service = tuvel_test::service;

constexpr std::string_view kFloodSync = R"({"type":"sync"})";
// The account the server hands over; the core fetches the account itself whatever it says.
constexpr std::string_view kFloodSyncAuth =
    R"({"type":"sync_auth","auth":{"access_token":"pushed-at","refresh_token":"pushed-rt",)"
    R"("user_id":"42","urlname":"anna","username":"Anna"}})";

bool flood_eventually(const std::function<bool()>& holds,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Pushes `text` to the logged-in channel every `every` until it is destroyed.
class FloodPusher {
 public:
  FloodPusher(service::FakeService& svc, std::string text, std::chrono::microseconds every)
      : thread_([this, &svc, text = std::move(text), every] {
          while (!stop_) {
            if (svc.ws().push_logged_in(text) > 0) ++pushed_;
            if (every.count() > 0) std::this_thread::sleep_for(every);
          }
        }) {}
  ~FloodPusher() {
    stop_ = true;
    thread_.join();
  }
  FloodPusher(const FloodPusher&) = delete;
  FloodPusher& operator=(const FloodPusher&) = delete;
  std::size_t pushed() const { return pushed_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> pushed_ = 0;
  std::thread thread_;
};

// Pushes as fast as the socket takes them: the front end's requests are answered meanwhile, the
// account is fetched a few times rather than once a push, and no more syncs run than the pushes
// that came while none was waiting.
TEST(PushFlood, AFloodOfPushesLeavesTheFrontEndAnsweredAndRunsEachWorkAFewTimes) {
  service::FakeService svc;
  const std::int64_t trips = svc.add_board({.title = "Trips"});
  svc.add_pin({.board_id = trips, .raw_text = "one"});
  service::FakeSyncServer server(svc);
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
  ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
  const std::size_t accounts_before = svc.count("GET", "/users/me");
  const std::size_t syncs_before = svc.count("GET", "/hashtree/buckets");
  const auto flood_start = std::chrono::steady_clock::now();
  std::size_t sync_pushes = 0;
  {
    FloodPusher syncs(svc, std::string(kFloodSync), std::chrono::microseconds(0));
    FloodPusher auths(svc, std::string(kFloodSyncAuth), std::chrono::microseconds(0));
    for (std::uint64_t id = 10; id < 15; ++id) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto asked = std::chrono::steady_clock::now();
      EXPECT_FALSE(core.request(id, "get_config").first.is_null());
      // A generous bound: a queue that holds every push makes this minutes.
      EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    }
    ASSERT_GT(syncs.pushed(), 1000u);
    ASSERT_GT(auths.pushed(), 1000u);
    sync_pushes = syncs.pushed();
  }
  const auto flood_secs = static_cast<std::size_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                       flood_start)
          .count());
  // Quiet again: what the pushes asked for has run.
  ASSERT_TRUE(flood_eventually([&] {
    return query_main_db(core.data(), "SELECT count(*) FROM tasks WHERE name = 'sync'") == "0";
  })) << core.log();
  EXPECT_FALSE(core.request(20, "get_config").first.is_null());
  // Each sync answers every push that came while it waited or ran, and the account is fetched
  // about once a second at most; one of either per push would be thousands.
  EXPECT_LE(svc.count("GET", "/users/me") - accounts_before, 2 * flood_secs + 3);
  EXPECT_LT(20 * (svc.count("GET", "/hashtree/buckets") - syncs_before), sync_pushes);
  EXPECT_EQ(core.finish(), 0);
}

// While the sync server fails, every push asks for the sync that failed: it waits for its retry
// in its own row, and the pushes add none.
TEST(PushFlood, PushesWhileTheSyncFailsKeepOneFailedSyncTask) {
  service::FakeService svc;
  const std::int64_t trips = svc.add_board({.title = "Trips"});
  svc.add_pin({.board_id = trips, .raw_text = "one"});
  service::FakeSyncServer server(svc);
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
  ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
  svc.fail("GET", "/hashtree/*", tuvel_test::net::Reply::json(500, R"({"error":"down"})"),
           1'000'000);
  {
    FloodPusher syncs(svc, std::string(kFloodSync), std::chrono::microseconds(200));
    ASSERT_TRUE(flood_eventually([&] {
      return query_main_db(core.data(),
                           "SELECT count(*) FROM tasks WHERE name = 'sync' AND status = 3") != "0";
    })) << core.log();
    // Pushes go on over a few retries.
    const std::size_t at = syncs.pushed();
    ASSERT_TRUE(flood_eventually([&] { return syncs.pushed() > at + 3000; }));
    EXPECT_EQ(query_main_db(core.data(), "SELECT count(*) FROM tasks WHERE name = 'sync'"), "1");
  }
  EXPECT_FALSE(core.request(20, "get_config").first.is_null());
  EXPECT_EQ(query_main_db(core.data(), "SELECT count(*) FROM tasks WHERE name = 'sync'"), "1");
  EXPECT_EQ(core.finish(), 0);
}

// A local edit whose push the service refuses a few times waits for its retries while the server
// pushes "sync" several times a second: the syncs that run meanwhile keep the edit here rather
// than take the service's older copy, and a retry at its time brings it to the service.
TEST(PushFlood, AnEditWhosePushFailsReachesTheServiceWhileTheServerPushes) {
  service::FakeService svc;
  const std::int64_t trips = svc.add_board({.title = "Trips"});
  const std::int64_t mine = svc.add_pin({.board_id = trips, .raw_text = "mine"});
  service::FakeSyncServer server(svc);
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
  ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
  const std::string pin_path = "/pins/" + std::to_string(mine) + "/";
  constexpr std::size_t kRefusals = 3;
  svc.refuse("POST", pin_path, 503, "Service unavailable", kRefusals);
  const std::string text_here =
      "SELECT raw_text FROM pins WHERE remote_id = " + std::to_string(mine);
  const std::string local =
      query_main_db(core.data(), "SELECT id FROM pins WHERE remote_id = " + std::to_string(mine));
  const std::string edited = "mine, edited here";
  {
    FloodPusher syncs(svc, std::string(kFloodSync), std::chrono::milliseconds(200));
    core.send(R"({"ns":"action","method":"update_pin_description","params":{"id":2,"pin_ids":[")" +
              local + R"("],"description":")" + edited + R"("}})");
    ASSERT_TRUE(flood_eventually([&] { return query_main_db(core.data(), text_here) == edited; }));
    std::string lost;
    EXPECT_TRUE(flood_eventually(
        [&] {
          if (const std::string now = query_main_db(core.data(), text_here);
              now != edited && lost.empty()) {
            lost = now;
          }
          return svc.pin(mine)->raw_text == edited;
        },
        std::chrono::seconds(90)))
        << core.log();
    EXPECT_EQ(lost, "") << "the edit here was overwritten";
    EXPECT_GT(svc.count("POST", pin_path), kRefusals);
  }
  EXPECT_EQ(query_main_db(core.data(), text_here), edited);
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
