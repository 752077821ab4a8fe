#pragma once

// A running core's parts for in-process tests of the code that works on an `EventContext`: the
// channel's output is captured, the state changes stay in the client state until the test takes
// them, and the router runs on a routing the test supplies.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/write.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/idle_token.h"
#include "core/router/router.h"
#include "core/window.h"
#include "library/event_loop/event_loop.h"
#include "library/state/change.h"
#include "library/state/client_state.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_core::testing {

class ContextFixture {
 public:
  explicit ContextFixture(std::unique_ptr<router::router::Routing> routing)
      : router_("library", std::move(routing)) {}

  EventContext& ctx() { return ctx_; }
  router::router::Router& router() { return router_; }
  Window& window() { return window_; }
  tuvel_library::ClientState& client_state() { return client_state_; }
  IdleScheduler& scheduler() { return scheduler_; }
  tuvel_rpc::RawPeer& peer() { return peer_; }
  tuvel_rpc::testing::CapturedOutput& output() { return *output_; }

  // The pending changes, each as its JSON text (keys sorted), oldest first; the list is emptied.
  std::vector<std::string> take_changes() {
    std::vector<std::string> out;
    for (const auto& change : client_state_.sync()) {
      out.push_back(tuvel_base::json::to_text(change.serialize()));
    }
    return out;
  }
  // The idle tokens asked for so far, in order; the queue is emptied.
  std::vector<std::uint64_t> take_idle_tokens() {
    std::vector<std::uint64_t> out;
    while (auto token = peer_.try_get_idle()) out.push_back(*token);
    return out;
  }
  // The notifications queued into the core's own incoming queue, as JSON texts.
  std::vector<std::string> take_dispatched() {
    std::vector<std::string> out;
    while (auto read = peer_.try_take_rx()) {
      if (*read) out.push_back(tuvel_base::json::to_text((*read)->value()));
    }
    return out;
  }

 private:
  std::shared_ptr<tuvel_rpc::testing::CapturedOutput> output_ =
      std::make_shared<tuvel_rpc::testing::CapturedOutput>();
  tuvel_rpc::RawPeer peer_{output_};
  tuvel_library::event_loop::EventLoop event_loop_{peer_.box_clone()};
  tuvel_library::ClientState client_state_;
  IdleScheduler scheduler_{event_loop_, token_value(IdleToken::StateSync)};
  Window window_;
  router::router::Router router_;
  EventContext ctx_{event_loop_, nullptr, nullptr,       router_,
                    window_,     nullptr, client_state_, scheduler_};
};

}  // namespace tuvel_core::testing
