#pragma once

// The receiving end of an event bus for tests: every library event the bus thread hands on is
// kept as "method params" text ("pin_created {"pin_id":"5"}"), in the order it arrived.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/dispatch_peer.h"
#include "library/event_loop/event_bus.h"
#include "rpc/json.h"

namespace tuvel_library::testing {

class EventRecorder {
 public:
  EventRecorder() : state_(std::make_shared<State>()) {}

  // A new bus whose events come here.
  event_loop::EventBus bus() const {
    return event_loop::EventBus(std::make_unique<tuvel_test::DispatchPeer>(
        [state = state_](std::string_view method, tuvel_rpc::Value params) {
          std::lock_guard lock(state->mutex);
          state->events.push_back(std::string(method) + " " + tuvel_rpc::to_compact(params));
        }));
  }

  // The events that arrived since the last call.
  std::vector<std::string> take() {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out(state_->events.begin() + static_cast<std::ptrdiff_t>(taken_),
                                 state_->events.end());
    taken_ = state_->events.size();
    return out;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> events;
  };

  std::shared_ptr<State> state_;
  std::size_t taken_ = 0;
};

}  // namespace tuvel_library::testing
