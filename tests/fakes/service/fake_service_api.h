#pragma once

// The fake service's answers, shared by its two units. Called with the service's lock held.

#include <nlohmann/json.hpp>

#include "fakes/service/fake_service.h"

namespace tuvel_test::service {

class FakeService::Api {
 public:
  // "/oauth/access_token".
  static net::Reply token(FakeService& s, const net::ReceivedRequest& r);
  // Every other call.
  static net::Reply call(FakeService& s, const net::ReceivedRequest& r);
  // "/heartbeat" of the sync server.
  static net::Reply heartbeat(FakeService& s, const net::ReceivedRequest& r);
  // The refusal of a request without a live access token; none when it has one (a use of it).
  static std::optional<net::Reply> authorize(FakeService& s, const net::ReceivedRequest& r);

  static std::int64_t now(const FakeService& s);
};

net::Reply json_reply(int status, const nlohmann::json& body);
// {"err": code, "msg": msg}, with the code as the HTTP status where it is one.
net::Reply refusal(std::int64_t code, std::string_view msg);

}  // namespace tuvel_test::service
