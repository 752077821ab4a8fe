// The sync server's heartbeat on the fake service.
#include "fakes/service/fake_service_api.h"

namespace tuvel_test::service {

void FakeService::set_heartbeat_sync(std::optional<std::string> json_value) {
  std::lock_guard lock(mutex_);
  heartbeat_sync_ = std::move(json_value);
}

net::Reply FakeService::Api::heartbeat(FakeService& s, const net::ReceivedRequest& r) {
  if (r.method != "GET") return refusal(404, "Not found");
  if (std::optional<net::Reply> refused = authorize(s, r)) return std::move(*refused);
  // The knob's text goes in as it stands: a test may set a value of any JSON type.
  return net::Reply::json(200, s.heartbeat_sync_ ? R"({"sync":)" + *s.heartbeat_sync_ + "}" : "{}");
}

}  // namespace tuvel_test::service
