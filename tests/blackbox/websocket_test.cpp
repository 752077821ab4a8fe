// The running core's websocket channel to the fake sync server: the sign-in logs it in, the
// network test finds it up, a dropped channel comes back with a new login after the router's
// first delay, and the sign-out closes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "blackbox/fake_service_env.h"
#include "fakes/net/socket.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/ws_endpoint.h"

namespace {

using namespace std::chrono_literals;
using tuvel_test::CoreSession;
using tuvel_test::StateChange;
using tuvel_test::TempDir;
namespace service = tuvel_test::service;

TEST(Websocket, SignInLogsInTheNetworkTestFindsItUpADropReconnectsAndSignOutCloses) {
  service::FakeService svc;
  TempDir dir;
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc, /*make_thumbs=*/true));
  core.start_signed_out();
  core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
            R"("username":"anna","password":")" +
            svc.account().password + R"("}}})");

  // The first sign-in connects the channel, over TLS as the host list says, and logs in.
  auto first = svc.ws().wait_message("login");
  ASSERT_TRUE(first);
  EXPECT_NE(first->text.find(R"("user_id":42)"), std::string::npos) << first->text;
  EXPECT_NE(first->text.find(R"("core_version":"0.4.4")"), std::string::npos);

  core.send(R"({"ns":"action","method":"test_network","params":{"id":7}})");
  std::string last;
  core.syncs_until([&](const StateChange& change) {
    if (change.path != "/network" || !change.value) return false;
    last = *change.value;
    return last.find(R"("done":true)") != std::string::npos;
  });
  EXPECT_EQ(last, R"({"api":"Ok","done":true,"running":true,"ws":"Ok"})");

  // The server drops the channel: the router reconnects after its first delay, with a new login.
  const auto dropped_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(svc.ws().drop());
  auto second = svc.ws().wait_message("login", 2);
  ASSERT_TRUE(second);
  EXPECT_GE(second->at - dropped_at, 1500ms) << "the reconnect waits for the router's timer";
  EXPECT_EQ(svc.ws().upgraded(), 2u);

  // Signing out closes the live channel with a close frame.
  const std::size_t live = svc.ws().connections().back().number;
  core.send(R"({"ns":"auth","method":"logout"})");
  auto ended = svc.ws().wait_ended(live);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->client_closed) << ended->end;
  for (const auto& conn : svc.ws().connections()) EXPECT_TRUE(conn.faults.empty());
  EXPECT_EQ(core.finish(), 0);
}

// A merge asks the server to pause syncing while it runs: both requests go out after the login.
TEST(Websocket, AMergeSendsPauseThenResumeAfterTheLogin) {
  service::FakeService svc;
  TempDir dir;
  tuvel_test::ChildCommand seed{.program = TUVEL_SEED_LIBRARY_BIN,
                                .args = {(dir / "data").string()},
                                .env = tuvel_test::clean_env({})};
  ASSERT_EQ(tuvel_test::run_child(seed).status, 0);
  tuvel_test::exec_main_db(dir / "data",
                           "INSERT INTO boards (id, title, title_pinyin, covers) VALUES "
                           "(77, 'From', 'from', ''), (78, 'Into', 'into', '')");
  CoreSession core(dir.path(), tuvel_test::fake_service_env(svc, /*make_thumbs=*/true));
  core.start_signed_out();
  core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
            R"("username":"anna","password":")" +
            svc.account().password + R"("}}})");
  ASSERT_TRUE(svc.ws().wait_message("login"));
  core.send(R"({"ns":"action","method":"merge_boards","params":{"id":3,"board_ids":["77"],)"
            R"("target_id":"78"}})");
  ASSERT_TRUE(svc.ws().wait_message("resume_sync"));
  std::vector<std::string> types;
  for (const auto& m : svc.ws().messages()) {
    if (m.type != "ping") types.push_back(m.type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"login", "pause_sync", "resume_sync"}));
  EXPECT_EQ(core.finish(), 0);
}

// With system proxies in use and a list whose first proxy is down, a fresh core signs in at its
// first try and the channel connects: each connection goes on to the next entry, direct here.
TEST(Websocket, AProxyListWhoseFirstEntryIsDownSignsInAndConnectsAtOnce) {
  service::FakeService svc;
  TempDir dir;
  const std::string dead = "127.0.0.1:" + std::to_string(tuvel_test::net::closed_port());
  tuvel_test::Env env = tuvel_test::fake_service_env(svc, /*make_thumbs=*/true);
  env.emplace_back("TUVEL_IGNORE_SYSTEM_PROXY", "false");
  CoreSession core(dir.path(), env);
  // The front end answers every "resolve_proxy" with the list and notes the URLs asked for.
  std::atomic<bool> done{false};
  std::mutex asked_mutex;
  std::vector<std::string> asked;
  core.start_and_connect();
  std::thread answering([&] {
    while (!done.load()) {
      auto line = core.front().read_line(std::chrono::milliseconds(100));
      if (!line) continue;
      auto message = tuvel_base::json::parse(*line);
      if (!message || message->if_object() == nullptr) continue;
      const auto& object = *message->if_object();
      const auto* method = object.find("method");
      const auto* id = object.find("id");
      if (method == nullptr || method->if_string() == nullptr ||
          *method->if_string() != "resolve_proxy" || id == nullptr) {
        continue;
      }
      {
        std::lock_guard lock(asked_mutex);
        const auto* params = object.find("params");
        const auto* url = params != nullptr && params->if_object() != nullptr
                              ? params->if_object()->find("url")
                              : nullptr;
        asked.push_back(url != nullptr && url->if_string() != nullptr ? *url->if_string() : "");
      }
      core.send(R"({"id":)" + tuvel_base::json::to_text(*id) + R"(,"result":"PROXY )" + dead +
                R"(; DIRECT"})");
    }
  });
  core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
            R"("username":"anna","password":")" +
            svc.account().password + R"("}}})");
  auto login = svc.ws().wait_message("login");
  done.store(true);
  answering.join();
  ASSERT_TRUE(login) << core.log();
  EXPECT_EQ(svc.ws().attempts(), 1u) << "the first attempt connects";
  const std::string log = core.log();
  EXPECT_NE(log.find("Mark proxy: HTTP " + dead + " as dead!"), std::string::npos) << log;
  {
    std::lock_guard lock(asked_mutex);
    EXPECT_NE(std::find(asked.begin(), asked.end(), "https://" + svc.host()), asked.end());
  }
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
