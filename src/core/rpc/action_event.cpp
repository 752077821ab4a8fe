#include "core/rpc/action_event.h"

namespace tuvel_core::rpc {

std::uint64_t ActionEvent::action_id() const {
  return std::visit([](const auto& action) { return action.id; }, value);
}

}  // namespace tuvel_core::rpc
