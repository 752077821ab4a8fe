#pragma once

// The parts of a running core an action works with, without a library unless the test gives
// one: the changes recorded stay for the test, and the peer records the idle turns and timers
// asked of the main loop.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/library/routing_fixture.h"
#include "core/router/fake_routing.h"
#include "core/router/router.h"
#include "core/window.h"
#include "library/event_loop/event_loop.h"
#include "library/state/client_state.h"

namespace tuvel_core::testing {

class ActionFixture {
 public:
  explicit ActionFixture(tuvel_library::Library* library = nullptr) : library_(library) {}

  EventContext ctx() {
    return EventContext{event_loop_, nullptr, library_,      router_,
                        window_,     nullptr, client_state_, scheduler_};
  }
  // The changes recorded since the last call, as "type path value" texts.
  std::vector<std::string> changes() { return take_change_texts(client_state_, scheduler_); }
  std::vector<std::uint64_t> idle() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->idle, {});
  }
  std::vector<std::pair<std::uint64_t, std::int64_t>> timers() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->timers, {});
  }
  std::vector<std::string> dispatched() {
    std::lock_guard lock(log_->mutex);
    return std::exchange(log_->dispatched, {});
  }

 private:
  tuvel_library::Library* library_;
  std::shared_ptr<PeerLog> log_ = std::make_shared<PeerLog>();
  tuvel_library::event_loop::EventLoop event_loop_{std::make_unique<RecordingPeer>(log_)};
  tuvel_library::ClientState client_state_;
  IdleScheduler scheduler_{event_loop_, token_value(IdleToken::StateSync)};
  Window window_;
  router::router::Router router_{"library",
                                 std::make_unique<FakeRouting>(std::make_shared<CallLog>())};
};

}  // namespace tuvel_core::testing
