#pragma once

// The action of a message whose action this build does not have yet: its one step logs an error
// naming what is missing and writes it as the action's "error"; nothing is done.

#include <string>

#include "core/library/actions/action.h"

namespace tuvel_core::library::actions {

struct UnavailableAction final : Action {
  // `method` is the message's, `missing` what the action needs and this build lacks.
  UnavailableAction(std::string method, std::string missing)
      : method(std::move(method)), missing(std::move(missing)) {}
  std::string method;
  std::string missing;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

}  // namespace tuvel_core::library::actions
