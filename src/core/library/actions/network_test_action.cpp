#include "core/library/actions/network_test_action.h"

#include <memory>

#include "base/log.h"
#include "core/event_context.h"
#include "core/idle_scheduler.h"
#include "core/library/actions/network_test.h"
#include "library/library.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::network_test";

// The library keeps no websocket client yet: the channel is never up, so the test reports the
// websocket as unreachable once its pause is over.
class AbsentWebsocket final : public network_test::Websocket {
 public:
  bool is_connected() const override { return false; }
  void connect() override { LOG_ERROR("WebSocket Client is not initialized"); }
};

}  // namespace

ActionStep NetworkTestAction::poll(EventContext& ctx, ActionId) {
  const network_test::State now = network_test::state();
  if (now.running && !now.done && written_ == now) return ActionStep::Wait;
  IdleScheduler& scheduler = ctx.sync_scheduler;
  const network_test::AskSync ask_sync = [&scheduler] { scheduler.schedule(); };
  const network_test::StartTest start_test = [&ctx] {
    network_test::start(ctx.lib().get_client(), std::make_shared<AbsentWebsocket>());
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
