// The fake's ids and its act-then-drop knob.

#include "fakes/service/fake_service.h"

namespace tuvel_test::service {

std::int64_t FakeService::new_id() {
  // Gaps of 1 to 97, the same sequence in every run.
  ++ids_made_;
  // The count alone sets the gap, so ids rise strictly: call 1 adds 7919 % 97 + 1 = 63, call 2
  // adds 15838 % 97 + 1 = 28.
  next_id_ += static_cast<std::int64_t>((ids_made_ * 7919) % 97 + 1);
  return next_id_;
}

void FakeService::act_then_drop(std::string method, std::string path, std::size_t times) {
  std::lock_guard lock(mutex_);
  Knob knob;
  knob.method = std::move(method);
  knob.path = std::move(path);
  knob.times = times;
  knob.after_acting = true;
  knobs_.push_back(std::move(knob));
}

net::Reply FakeService::cut_short() {
  net::Reply reply;
  // Announces 4096 body bytes and holds one.
  reply.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n{";
  return reply;
}

bool FakeService::drops_after_acting(const net::ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  for (Knob& knob : knobs_) {
    // A spent knob stays in the list at 0 and is passed over, so the next match takes its turn.
    if (knob.times == 0 || !knob.after_acting) continue;
    const bool method = knob.method == "*" || knob.method == request.method;
    const bool path =
        knob.path.ends_with('*')
            ? std::string_view(request.path)
                  .starts_with(std::string_view(knob.path).substr(0, knob.path.size() - 1))
            : knob.path == request.path;
    if (!method || !path) continue;
    --knob.times;
    return true;
  }
  return false;
}

}  // namespace tuvel_test::service
