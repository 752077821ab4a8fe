#pragma once

// The "command" message group: steer a running action, named by its action id.

#include <cstdint>
#include <variant>
#include <vector>

#include "base/json/engine.h"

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

  bool operator==(const ActionCommand&) const = default;
};

inline constexpr auto kActionCommandGroup = json::method_group<ActionCommand>(
    "ActionCommand",
    json::kind<ActionCommand::Abort>("abort",
                                     json::field("id", &ActionCommand::Abort::id, json::usize)),
    json::kind<ActionCommand::Pause>("pause",
                                     json::field("id", &ActionCommand::Pause::id, json::usize)),
    json::kind<ActionCommand::Resume>("resume",
                                      json::field("id", &ActionCommand::Resume::id, json::usize)),
    json::kind<ActionCommand::RetryTasks>(
        "retry_tasks", json::field("id", &ActionCommand::RetryTasks::id, json::usize),
        json::field("task_ids", &ActionCommand::RetryTasks::task_ids, json::id_list)),
    json::kind<ActionCommand::DeleteTasks>(
        "delete_tasks", json::field("id", &ActionCommand::DeleteTasks::id, json::usize),
        json::field("task_ids", &ActionCommand::DeleteTasks::task_ids, json::id_list)));

}  // namespace tuvel_core::rpc
