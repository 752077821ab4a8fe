#pragma once

// A front end that only listens: every message dispatched to it (the library events an event bus
// hands on) goes to a callback; it sends nothing, answers every request with an empty outcome and
// drops idle and timer requests. Copies share the callback.

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "rpc/peer.h"

namespace tuvel_test {

class DispatchPeer final : public tuvel_rpc::Peer {
 public:
  using OnDispatch = std::function<void(std::string_view method, tuvel_rpc::Value params)>;

  explicit DispatchPeer(OnDispatch on_dispatch)
      : on_dispatch_(std::make_shared<OnDispatch>(std::move(on_dispatch))) {}

  std::unique_ptr<Peer> box_clone() const override {
    return std::make_unique<DispatchPeer>(*this);
  }
  void send_rpc_notification(std::string_view, const tuvel_rpc::Value&) override {}
  void send_rpc_request_async(std::string_view, const tuvel_rpc::Value&,
                              tuvel_rpc::ResultCallback) override {}
  tuvel_rpc::Outcome send_rpc_request(std::string_view, const tuvel_rpc::Value&) override {
    return tuvel_rpc::Outcome{};
  }
  bool request_is_pending() const override { return false; }
  void schedule_idle(std::uint64_t) override {}
  void schedule_timer(tuvel_rpc::Clock::time_point, std::uint64_t) override {}
  void dispatch(std::string_view, std::string_view method, tuvel_rpc::Value params) override {
    (*on_dispatch_)(method, std::move(params));
  }

 private:
  std::shared_ptr<OnDispatch> on_dispatch_;
};

}  // namespace tuvel_test
