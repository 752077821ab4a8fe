#pragma once

// Turns an "action" message into its action, from the message alone: pin ids become an explicit
// selection, board and collection id lists a queue (and a total where the action counts).

#include <memory>

#include "core/library/actions/action.h"

namespace tuvel_core::rpc {
struct ActionEvent;
}

namespace tuvel_core::library::actions {

// Every kind of message gives an action; one whose module this build lacks gives an
// `UnavailableAction` that fails its first step naming it.
std::unique_ptr<Action> create_action(rpc::ActionEvent event);

}  // namespace tuvel_core::library::actions
