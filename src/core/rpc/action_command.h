#pragma once

// The "command" message group: steer a running action, named by its action id.

#include <cstdint>
#include <variant>
#include <vector>

#include "base/json/error.h"

namespace tuvel_core::rpc {

namespace json = tuvel_base::json;

struct ActionCommand {
  struct Abort {
    std::uint64_t id;
    bool operator==(const Abort&) const = default;
  };
  struct Pause {
    std::uint64_t id;
    bool operator==(const Pause&) const = default;
  };
  struct Resume {
    std::uint64_t id;
    bool operator==(const Resume&) const = default;
  };
  struct RetryTasks {
    std::uint64_t id;
    std::vector<std::int64_t> task_ids;
    bool operator==(const RetryTasks&) const = default;
  };
  struct DeleteTasks {
    std::uint64_t id;
    std::vector<std::int64_t> task_ids;
    bool operator==(const DeleteTasks&) const = default;
  };

  std::variant<Abort, Pause, Resume, RetryTasks, DeleteTasks> value;

  // The running action the command is for.
  std::uint64_t action_id() const;

  // "method" and "params" from the members of a notification.
  static json::Result<ActionCommand> deserialize(json::Object&& members);

  bool operator==(const ActionCommand&) const = default;
};

}  // namespace tuvel_core::rpc
