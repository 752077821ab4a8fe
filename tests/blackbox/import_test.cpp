// The first import through the running core against the fake service: signed in, the
// "initial_sync" action imports the account, and a local edit then reaches the service without a
// restart; a core killed with SIGKILL during the import (at page boundaries of the fake's request
// log, and at random moments, seeded, more than once per import) and started again finishes it
// with every service object once, its triggers, the status synced and its follow-up tasks stored
// once, and is ready at the next start.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "blackbox/core_session.h"
#include "fakes/service/fake_service.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
namespace service = tuvel_test::service;

tuvel_test::Env import_service_env(const service::FakeService& svc) {
  return {{"TUVEL_API_HOST", svc.host()},
          {"TUVEL_CLIENT_KEY", std::string(service::kClientKey)},
          {"TUVEL_CLIENT_SECRET", std::string(service::kClientSecret)},
          {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
          {"TUVEL_CURL_SSL_VERIFY_HOST", "0"},
          {"TUVEL_SKIP_THUMBS", ""}};
}

void sign_in(CoreSession& core, const service::FakeService& svc) {
  core.start_signed_out();
  core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
            R"("username":"anna","password":")" +
            svc.account().password + R"("}}})");
  (void)core.syncs_until([](const StateChange& c) { return c.path == "/token"; });
}

// Polls the main database until `sql` gives `want` (60 s at most).
bool wait_db(const std::filesystem::path& data, const std::string& sql, const std::string& want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (tuvel_test::query_main_db(data, sql) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The import has finished: synced, or ready once its chain of follow-ups (thumbnails, colours,
// files, in worker processes) has ended too.
const std::string kImported =
    "SELECT v LIKE '%synced%' OR v LIKE '%ready%' FROM kvs WHERE k = 'config.library.status'";
// The import's task is stored, or the import has finished.
const std::string kImportAsked =
    "SELECT EXISTS (SELECT 1 FROM tasks WHERE name = 'initial_sync') OR EXISTS (SELECT 1 FROM kvs "
    "WHERE k = 'config.library.status' AND (v LIKE '%synced%' OR v LIKE '%ready%'))";
const std::string kReady = "SELECT v LIKE '%ready%' FROM kvs WHERE k = 'config.library.status'";

// `pins` pins over `boards` boards, the boards in one collection.
void fill(service::FakeService& svc, int pins, int boards = 1) {
  std::vector<std::int64_t> ids;
  for (int b = 0; b < boards; ++b)
    ids.push_back(svc.add_board({.title = "Trips " + std::to_string(b)}));
  svc.add_collection({.title = "All", .board_ids = ids});
  for (int i = 0; i < pins; ++i) {
    svc.add_pin({.board_id = ids[static_cast<std::size_t>(i % boards)],
                 .raw_text = "pin " + std::to_string(i)});
  }
}

// What a finished import leaves, however often it was stopped.
void expect_imported(const std::filesystem::path& data, int pins, int boards = 1) {
  EXPECT_EQ(tuvel_test::query_main_db(data, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(tuvel_test::query_main_db(data, "SELECT count(*) FROM pins"), std::to_string(pins));
  EXPECT_EQ(tuvel_test::query_main_db(
                data,
                "SELECT count(*) FROM (SELECT remote_id FROM pins GROUP BY remote_id "
                "HAVING count(*) > 1)"),
            "0");
  EXPECT_EQ(tuvel_test::query_main_db(data,
                                      "SELECT count(*) FROM boards WHERE remote_id IS "
                                      "NOT NULL"),
            std::to_string(boards));
  EXPECT_EQ(tuvel_test::query_main_db(
                data,
                "SELECT count(*) FROM (SELECT remote_id FROM boards WHERE remote_id IS NOT NULL "
                "GROUP BY remote_id HAVING count(*) > 1)"),
            "0");
  EXPECT_EQ(tuvel_test::query_main_db(data, "SELECT count(*) FROM collections"), "1");
  EXPECT_NE(tuvel_test::query_main_db(
                data,
                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                "'log_%'"),
            "0");
  EXPECT_EQ(tuvel_test::query_main_db(data, kImported), "1");
  EXPECT_EQ(tuvel_test::query_main_db(
                data,
                "SELECT count(*) FROM (SELECT key FROM tasks GROUP BY key HAVING count(*) "
                "> 1)"),
            "0");
  EXPECT_EQ(tuvel_test::query_main_db(data,
                                      "SELECT count(*) FROM tasks WHERE name = "
                                      "'initial_sync'"),
            "0");
}

// A core started again on a library whose import was stopped finishes it: synced, no import task
// left, and what a finished import leaves. The next start finds it ready (the thumbnails are
// skipped here, so no chain of follow-ups stands between).
void finishes_when_started_again(const std::filesystem::path& dir, const service::FakeService& svc,
                                 int pins, int boards) {
  {
    CoreSession again(dir, import_service_env(svc));
    again.start_and_connect();
    ASSERT_TRUE(wait_db(again.data(), kImported, "1")) << again.log();
    ASSERT_TRUE(
        wait_db(again.data(), "SELECT count(*) FROM tasks WHERE name = 'initial_sync'", "0"))
        << again.log();
    expect_imported(again.data(), pins, boards);
    EXPECT_EQ(again.finish(), 0) << again.log();
  }
  CoreSession next(dir, import_service_env(svc));
  next.start_and_connect();
  EXPECT_TRUE(wait_db(next.data(), kReady, "1")) << next.log();
  EXPECT_EQ(next.finish(), 0) << next.log();
}

TEST(Import, ASignedInCoreImportsTheAccountAndALocalEditReachesTheService) {
  service::FakeService svc;
  fill(svc, 5);
  TempDir dir;
  CoreSession core(dir.path(), import_service_env(svc));
  sign_in(core, svc);
  core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
  ASSERT_TRUE(wait_db(core.data(), kImported, "1")) << core.log();
  expect_imported(core.data(), 5);

  const std::string pin =
      tuvel_test::query_main_db(core.data(), "SELECT id FROM pins WHERE raw_text = 'pin 3'");
  const std::int64_t remote = std::stoll(
      tuvel_test::query_main_db(core.data(), "SELECT remote_id FROM pins WHERE id = " + pin));
  core.send(R"({"ns":"action","method":"update_pin_description","params":{"id":2,"pin_ids":[")" +
            pin + R"("],"description":"harbour at dawn"}})");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (svc.pin(remote)->raw_text != "harbour at dawn" && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(svc.pin(remote)->raw_text, "harbour at dawn") << core.log();
  EXPECT_EQ(core.finish(), 0);
}

TEST(Import, ACoreKilledDuringTheImportFinishesItWhenStartedAgain) {
  // Killed once the fake has seen this many pin pages asked for.
  for (std::size_t pages : {1u, 2u, 3u}) {
    SCOPED_TRACE(pages);
    service::FakeService svc;
    fill(svc, 320);
    TempDir dir;
    {
      CoreSession core(dir.path(), import_service_env(svc));
      sign_in(core, svc);
      core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
      ASSERT_TRUE(svc.wait_for("GET", "/users/42/raw_pins", pages, std::chrono::seconds(60)));
      core.front().kill();
      (void)core.front().wait();
    }
    finishes_when_started_again(dir.path(), svc, 320, 1);
  }
}

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

// Waits until the fake has received `arrivals` requests in all, or the import has ended (a
// restarted import may need fewer), 60 s at most.
bool wait_requests(const service::FakeService& svc, std::size_t arrivals,
                   const std::filesystem::path& data) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (svc.requests().size() < arrivals) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (tuvel_test::query_main_db(data, kImported) == "1") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(Import, ACoreKilledAtRandomMomentsOfTheImportFinishesItWhenStartedAgain) {
  // Each round kills the core once or twice: after a random number of the fake's requests (the
  // import asks for about a dozen: a collection page, two board pages, four pin pages, the
  // updates of the started run), then a random time more; the moment may fall after the import
  // has ended too. TUVEL_CRASH_ROUNDS and TUVEL_CRASH_SEED run it longer.
  const std::uint64_t seed = env_number("TUVEL_CRASH_SEED", 20261216);
  const std::uint64_t rounds = env_number("TUVEL_CRASH_ROUNDS", 1);
  std::mt19937_64 rng(seed);
  for (std::uint64_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("TUVEL_CRASH_SEED=" + std::to_string(seed) + ", round " + std::to_string(round));
    service::FakeService svc;
    fill(svc, 320, 130);
    TempDir dir;
    const int kills = 1 + static_cast<int>(rng() % 2);
    for (int kill = 0; kill < kills; ++kill) {
      const std::size_t after = 1 + rng() % 12;
      const auto more = std::chrono::microseconds(rng() % 30'000);
      SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(after) +
                   " requests and " + std::to_string(more.count()) + " us");
      CoreSession core(dir.path(), import_service_env(svc));
      if (kill == 0) {
        sign_in(core, svc);
        core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
        // The moments count from the import's task on disk: a core killed before it took the
        // action in has no import to finish, only one to be asked for again.
        ASSERT_TRUE(wait_db(core.data(), kImportAsked, "1")) << core.log();
      } else {
        core.start_and_connect();
      }
      ASSERT_TRUE(wait_requests(svc, svc.requests().size() + after, core.data())) << core.log();
      std::this_thread::sleep_for(more);
      core.front().kill();
      (void)core.front().wait();
    }
    finishes_when_started_again(dir.path(), svc, 320, 130);
  }
}

}  // namespace
