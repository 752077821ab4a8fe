#include "core/library/actions/network_test_action.h"

#include <memory>

#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/library/actions/network_test.h"
#include "library/library.h"

namespace tuvel_core::library::actions {

namespace {

// The library's websocket channel as the test sees it. A library without one (never the
// core's) is an unreachable websocket.
class Websocket final : public network_test::Websocket {
 public:
  explicit Websocket(tuvel_library::Context context) : context_(std::move(context)) {}
  bool is_connected() const override {
    const auto* channel = context_.ws_channel();
    return channel != nullptr && channel->is_connected();
  }
  void connect() override {
    if (const auto* channel = context_.ws_channel()) (void)channel->connect();
  }

 private:
  tuvel_library::Context context_;
};

}  // namespace

ActionStep NetworkTestAction::poll(EventContext& ctx, ActionId) {
  const network_test::State now = network_test::state();
  if (now.running && !now.done && written_ == now) return ActionStep::Wait;
  IdleScheduler& scheduler = ctx.sync_scheduler;
  const network_test::AskSync ask_sync = [&scheduler] { scheduler.schedule(); };
  const network_test::StartTest start_test = [&ctx] {
    network_test::start(ctx.lib().get_client(),
                        std::make_shared<Websocket>(ctx.lib().get_context()));
  };
  if (network_test::poll(ctx.client_state, ask_sync, start_test) == network_test::Step::Done) {
    return ActionStep::Done;
  }
  // What was read before the write: the test thread may have moved on meanwhile, and a state
  // written twice is better than one never written.
  written_ = now;
  return ActionStep::Wait;
}

}  // namespace tuvel_core::library::actions
