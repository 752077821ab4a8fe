#pragma once

// The "test_network" action: runs the network test and writes its state to "/network" until the
// test is done. While the test runs the action waits on the executor's timer and writes only a
// state that changed, so it never keeps the main loop busy for the test's seconds.

#include <optional>

#include "core/library/actions/network_test.h"
#include "core/router/action.h"

namespace tuvel_core::library::actions {

struct NetworkTestAction final : Action {
  ActionStep poll(EventContext& ctx, ActionId id) override;

 private:
  std::optional<network_test::State> written_;
};

}  // namespace tuvel_core::library::actions
