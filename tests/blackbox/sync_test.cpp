// The steady sync through the running core against the fake service and its sync server: after
// the import, the service's edits (a pin's description, a new board, a deleted pin) reach the
// library by the channel's "sync" push without a restart and show in "/boards"; the "sync"
// action ends done; a local edit reaches the service; once quiet, both trees have one root.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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
using tuvel_test::StateChange;
using tuvel_test::TempDir;
namespace service = tuvel_test::service;

// Polls until `holds` (60 s at most).
bool eventually(const std::function<bool()>& holds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool db_gives(const CoreSession& core, const std::string& sql, const std::string& want) {
  return eventually([&] { return query_main_db(core.data(), sql) == want; });
}

// The library's root hash in hexadecimal, read from its hash-tree file.
std::string local_root(const CoreSession& core) {
  return tuvel_test::query_db(core.data() / "database" / "sync.db",
                              "SELECT lower(hex(hash)) FROM hash_tree_nodes WHERE level = 0 AND "
                              "bucket = 0 AND node_id = 0");
}

TEST(SteadySync, ServiceEditsArriveByThePushAndALocalEditReachesTheService) {
  service::FakeService svc;
  const std::int64_t trips = svc.add_board({.title = "Trips"});
  const std::int64_t kept = svc.add_pin({.board_id = trips, .raw_text = "old pier"});
  const std::int64_t gone = svc.add_pin({.board_id = trips, .raw_text = "to go"});
  const std::int64_t mine = svc.add_pin({.board_id = trips, .raw_text = "mine"});
  service::FakeSyncServer server(svc);
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
  ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
  const auto remote = [](std::int64_t id) { return " WHERE remote_id = " + std::to_string(id); };

  // Each edit on the service is pushed; the core syncs on the push alone.
  ASSERT_TRUE(svc.edit_pin(kept, [](service::Pin& p) { p.raw_text = "new pier"; }));
  EXPECT_TRUE(db_gives(core, "SELECT raw_text FROM pins" + remote(kept), "new pier")) << core.log();
  const std::int64_t harbour = svc.add_board({.title = "Harbour"});
  core.syncs_until([](const StateChange& c) {
    return c.path.starts_with("/boards/") && c.value &&
           c.value->find(R"("title":"Harbour")") != std::string::npos;
  });
  EXPECT_EQ(query_main_db(core.data(), "SELECT title FROM boards" + remote(harbour)), "Harbour");
  ASSERT_TRUE(svc.remove_pin(gone));
  EXPECT_TRUE(db_gives(core, "SELECT count(*) FROM pins" + remote(gone), "0")) << core.log();

  // A local edit reaches the service.
  const std::string local = query_main_db(core.data(), "SELECT id FROM pins" + remote(mine));
  core.send(R"({"ns":"action","method":"update_pin_description","params":{"id":2,"pin_ids":[")" +
            local + R"("],"description":"mine, edited here"}})");
  EXPECT_TRUE(eventually([&] { return svc.pin(mine)->raw_text == "mine, edited here"; }))
      << core.log();

  // Quiet: the sync action ends done and both trees have the same root.
  EXPECT_TRUE(eventually([&] { return local_root(core) == server.root(); }))
      << local_root(core) << " " << server.root();
  core.send(R"({"ns":"action","method":"sync","params":{"id":3}})");
  const auto followed = core.syncs_until(
      [](const StateChange& c) { return c.path == "/status/syncing" && c.type == "dissoc"; });
  for (const StateChange& c : followed) {
    // A failed run would show as false before the status goes.
    if (c.path == "/status/syncing") {
      EXPECT_NE(c.value, "false") << c.type;
    }
  }
  EXPECT_EQ(query_main_db(core.data(), "SELECT count(*) FROM tasks WHERE name = 'sync'"), "0");
  EXPECT_EQ(local_root(core), server.root());
  EXPECT_EQ(query_main_db(core.data(), "SELECT count(*) FROM pins"), "2");
  EXPECT_EQ(core.finish(), 0);
}

// The count the pins page shows in a change of its props, or none.
std::optional<std::uint64_t> page_count(const StateChange& c) {
  if (!c.path.starts_with("/props/") || !c.value) return std::nullopt;
  const std::size_t info = c.value->find(R"("info":{)");
  if (info == std::string::npos) return std::nullopt;
  const std::size_t at = c.value->find(R"("count":)", info);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(c.value->substr(at + 8));
}

// A board the service deletes with its pins: what the sync deletes here reaches the front end's
// state as a local deletion does: the board leaves "/boards", and the pins page counts the pins
// the library still holds.
TEST(SteadySync, WhatTheSyncDeletesLeavesTheBoardsAndThePinsPage) {
  service::FakeService svc;
  const std::int64_t gone = svc.add_board({.title = "Gone"});
  const std::int64_t stays = svc.add_board({.title = "Stays"});
  for (int i = 0; i < 40; ++i) {
    svc.add_pin({.board_id = gone, .raw_text = "g" + std::to_string(i)});
  }
  for (int i = 0; i < 10; ++i) {
    svc.add_pin({.board_id = stays, .raw_text = "s" + std::to_string(i)});
  }
  service::FakeSyncServer server(svc);
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
  ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
  ASSERT_EQ(query_main_db(core.data(), "SELECT count(*) FROM pins"), "50");
  ASSERT_TRUE(eventually([&] { return local_root(core) == server.root(); }));
  const std::string board_path =
      "/boards/~s" +
      query_main_db(core.data(), "SELECT id FROM boards WHERE remote_id = " + std::to_string(gone));
  core.send(R"({"ns":"router","method":"replace","params":{"route":{"page":"pins_all",)"
            R"("params":{"filter":null}}}})");
  core.syncs_until([](const StateChange& c) { return page_count(c) == 50u; });

  ASSERT_TRUE(svc.remove_board(gone));
  bool board_left = false;
  std::optional<std::uint64_t> count;
  // The sync deletes the pins in batches, each showing in its own notifications.
  for (int syncs = 0; syncs < 1000 && !(board_left && count == 10u) && !HasFailure(); ++syncs) {
    for (const StateChange& c : core.next_sync()) {
      if (c.path == board_path && c.type == "dissoc") board_left = true;
      if (auto n = page_count(c)) count = n;
    }
  }
  EXPECT_TRUE(board_left) << core.log();
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(query_main_db(core.data(), "SELECT count(*) FROM pins"), "10");
  EXPECT_EQ(core.finish(), 0);
}

// A pin made here goes up; the service makes it and the answer is lost. The pin is described
// here before the retry, and the core is killed. Started again, the core resumes the upload, finds
// the pin the first request made by what that request sent and takes it: the service holds it
// once, with the description, and the library once, with its service id.
TEST(SteadySync, AnUploadWhoseAnswerDiedWithTheCoreIsNotMadeTwice) {
  service::FakeService svc;
  service::FakeSyncServer server(svc);
  TempDir dir;
  const std::filesystem::path picture = dir.path() / "in" / "dot.gif";
  std::filesystem::create_directories(picture.parent_path());
  {
    const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0,    1, 0, 0x80, 0,
                                 0,   7,   0,   0,   0,   0,   0, 0x2c, 0, 0, 0,    0,
                                 1,   0,   1,   0,   0,   2,   2, 0x44, 1, 0, 0x3b};
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
  }
  {
    CoreSession core(dir.path(), tuvel_test::fake_service_env(svc));
    ASSERT_NO_FATAL_FAILURE(tuvel_test::sign_in_and_import(core, svc));
    // The service makes the pin and its answer is cut short.
    svc.act_then_drop("POST", "/pins/");
    core.send(R"({"ns":"action","method":"create_pin","params":{"id":2,"recursive":false,)"
              R"("create_board_in":"0","paths":[{"path":")" +
              picture.string() + R"("}]}})");
    ASSERT_TRUE(eventually([&] {
      return query_main_db(core.data(),
                           "SELECT count(*) FROM tasks WHERE name = 'remote_create_pin' AND "
                           "run_count > 0") == "1";
    })) << core.log();
    core.send(R"({"ns":"action","method":"update_pin_description","params":{"id":3,)"
              R"("pin_ids":[")" +
              query_main_db(core.data(), "SELECT id FROM pins") + R"("],"description":"a dot"}})");
    ASSERT_TRUE(db_gives(core, "SELECT raw_text FROM pins", "a dot"));
    core.front().kill();
  }
  svc.clear_knobs();
  CoreSession again(dir.path(), tuvel_test::fake_service_env(svc));
  again.start_and_connect();
  EXPECT_TRUE(db_gives(again, "SELECT count(*) FROM pins WHERE remote_id IS NOT NULL", "1"))
      << again.log();
  EXPECT_TRUE(db_gives(again, "SELECT count(*) FROM tasks WHERE name LIKE 'remote_create%'", "0"));
  EXPECT_EQ(svc.uploads().size(), 1u);
  EXPECT_TRUE(eventually([&] {
    const auto pins = svc.objects().pins;
    return pins.size() == 1 && pins.begin()->second.raw_text == "a dot";
  })) << again.log();
  EXPECT_EQ(svc.objects().pins.size(), 1u);
  EXPECT_EQ(query_main_db(again.data(), "SELECT count(*) FROM pins"), "1");
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace
