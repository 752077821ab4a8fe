#pragma once

#include <string>

#include "blackbox/core_session.h"
#include "fakes/service/fake_service.h"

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

}  // namespace tuvel_test
