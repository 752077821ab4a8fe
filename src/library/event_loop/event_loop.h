#pragma once

// The library's handle on the front-end channel: notifications and requests to the front end,
// idle and timed turns of the main loop, and notifications into the core's own incoming queue.
// Copies are further handles on the same channel; any thread may use one.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/value.h"
#include "library/error/error.h"
#include "library/state/change.h"
#include "rpc/error.h"
#include "rpc/peer.h"

template <>
struct tuvel_library::error::KindOf<tuvel_rpc::error::Error>
    : std::integral_constant<tuvel_library::error::Kind, tuvel_library::error::Kind::Rpc> {};

template <>
struct tuvel_library::error::CauseFormat<tuvel_rpc::error::Error> {
  static std::string text(const tuvel_rpc::error::Error& e) { return e.debug(); }
  static std::string debug(const tuvel_rpc::error::Error& e) { return e.debug(); }
};

namespace tuvel_library::event_loop {

namespace json = tuvel_base::json;

class EventLoop {
 public:
  explicit EventLoop(std::unique_ptr<tuvel_rpc::Peer> peer);
  EventLoop(const EventLoop& other);
  EventLoop& operator=(const EventLoop& other);
  EventLoop(EventLoop&&) noexcept = default;
  EventLoop& operator=(EventLoop&&) noexcept = default;

  // The notification "sync" {"changes": [...]}, oldest change first; an empty list is sent too.
  void sync_state(std::vector<Change> changes);
  // Waits for the front end's answer; every failure is `Rpc`, carrying the channel's error.
  std::expected<json::Value, error::Error> send_request(std::string_view method,
                                                        const json::Value& params);
  void schedule_idle(std::uint64_t token);
  void schedule_timer(tuvel_rpc::Clock::time_point at, std::uint64_t token);
  // {"ns", "method", "params": a copy} at the back of the core's incoming queue.
  void dispatch_event(std::string_view ns, std::string_view method, const json::Value& params);

 private:
  std::unique_ptr<tuvel_rpc::Peer> peer_;
};

}  // namespace tuvel_library::event_loop
