#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "blackbox/core_session.h"
#include "fakes/service/fake_service.h"
#include "fakes/service/ws_endpoint.h"

namespace tuvel_test {

// What points a core at the fake service: its API, channel and sync hosts, its client key, its
// self-made certificate accepted, and (unless asked for) no thumbnails made of the pins it serves.
inline Env fake_service_env(const service::FakeService& svc, bool make_thumbs = false) {
  Env env{{"TUVEL_API_HOST", svc.host()},
          {"TUVEL_WS_HOST", svc.host()},
          {"TUVEL_SYNC_HOST", svc.host()},
          {"TUVEL_CLIENT_KEY", std::string(service::kClientKey)},
          {"TUVEL_CLIENT_SECRET", std::string(service::kClientSecret)},
          {"TUVEL_CURL_SSL_VERIFY_PEER", "0"},
          {"TUVEL_CURL_SSL_VERIFY_HOST", "0"}};
  if (!make_thumbs) env.emplace_back("TUVEL_SKIP_THUMBS", "");
  return env;
}

// The core signs in as the account's user and imports the account, until the library is synced
// (a minute at most).
inline void sign_in_and_import(CoreSession& core, service::FakeService& svc) {
  core.start_signed_out();
  core.send(R"({"ns":"auth","method":"login","params":{"grant":{"type":"password",)"
            R"("username":"anna","password":")" +
            svc.account().password + R"("}}})");
  ASSERT_TRUE(svc.ws().wait_message("login"));
  core.send(R"({"ns":"action","method":"initial_sync","params":{"id":1}})");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const auto synced = [&] {
    return query_main_db(core.data(),
                         "SELECT v LIKE '%synced%' FROM kvs WHERE k = 'config.library.status'") ==
           "1";
  };
  while (!synced() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(synced()) << core.log();
}

}  // namespace tuvel_test
