#include "core/rpc/action_command.h"

namespace tuvel_core::rpc {

std::uint64_t ActionCommand::action_id() const {
  return std::visit([](const auto& command) { return command.id; }, value);
}

}  // namespace tuvel_core::rpc
