#pragma once

// Turns an "action" message into its action, from the message alone: pin ids become an explicit
// selection, board and collection id lists a queue (and a total where the action counts).

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/library/selection.h"
#include "core/router/action.h"

namespace tuvel_core::rpc {
struct ActionEvent;
}

namespace tuvel_core::library::actions {

// Every kind of message gives its action.
std::unique_ptr<Action> create_action(rpc::ActionEvent event);

// The selection an action of pins works on, made from the message's "pin_ids".
using SelectionOf = std::function<selection::PinSelection(std::vector<std::int64_t> pin_ids)>;
// The action of a message that names pins, over the selection `selection_of` makes of its ids (a
// page gives its own); none for the other kinds. The message's fields are moved out.
std::unique_ptr<Action> create_pin_action(rpc::ActionEvent& event, const SelectionOf& selection_of);

}  // namespace tuvel_core::library::actions
