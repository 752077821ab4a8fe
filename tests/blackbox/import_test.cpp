// The first import through the running core against the fake service: signed in, the
// "initial_sync" action imports the account, and a local edit then reaches the service without a
// restart; a core killed with SIGKILL during the import (at page boundaries of the fake's request
// log) and started again finishes it with every service object once, its triggers, the status
// synced and its follow-up tasks stored once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "blackbox/core_session.h"
#include "fakes/service/fake_service.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
namespace service = tuvel_test::service;

tuvel_test::Env service_env(const service::FakeService& svc) {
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

const std::string kSynced = "SELECT v LIKE '%synced%' FROM kvs WHERE k = 'config.library.status'";

void fill(service::FakeService& svc, int pins) {
  const std::int64_t board = svc.add_board({.title = "Trips"});
  svc.add_collection({.title = "All", .board_ids = {board}});
  for (int i = 0; i < pins; ++i) {
    svc.add_pin({.board_id = board, .raw_text = "pin " + std::to_string(i)});
  }
}

// What a finished import leaves, however often it was stopped.
void expect_imported(const std::filesystem::path& data, int pins) {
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
            "1");
  EXPECT_EQ(tuvel_test::query_main_db(data, "SELECT count(*) FROM collections"), "1");
  EXPECT_NE(tuvel_test::query_main_db(
                data,
                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                "'log_%'"),
            "0");
  EXPECT_EQ(tuvel_test::query_main_db(data, kSynced), "1");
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

TEST(Import, ASignedInCoreImportsTheAccountAndALocalEditReachesTheService) {
  service::FakeService svc;
  fill(svc, 5);
  TempDir dir;
  CoreSession core(dir.path(), service_env(svc));
  sign_in(core, svc);
  core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
  ASSERT_TRUE(wait_db(core.data(), kSynced, "1")) << core.log();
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
      CoreSession core(dir.path(), service_env(svc));
      sign_in(core, svc);
      core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
      ASSERT_TRUE(svc.wait_for("GET", "/users/42/raw_pins", pages, std::chrono::seconds(60)));
      core.front().kill();
      (void)core.front().wait();
    }
    CoreSession again(dir.path(), service_env(svc));
    again.start_and_connect();
    ASSERT_TRUE(wait_db(again.data(), kSynced, "1")) << again.log();
    ASSERT_TRUE(
        wait_db(again.data(), "SELECT count(*) FROM tasks WHERE name = 'initial_sync'", "0"));
    expect_imported(again.data(), 320);
    EXPECT_EQ(again.finish(), 0);
  }
}

}  // namespace
