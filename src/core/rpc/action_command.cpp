/*
 * Turns the members of a "command" notification into one typed command by way of a constexpr
 * table, and reads the action id back out of whichever command is held.
 */
#include "core/rpc/action_command.h"

#include "base/json/engine.h"

namespace tuvel_core::rpc {

namespace {

// The two task methods name their tasks in task_ids beside the action id; the other three apply to
// the action as a whole and carry the id alone.
constexpr auto kActionCommandGroup = json::method_group<ActionCommand>(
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

}  // namespace

json::Result<ActionCommand> ActionCommand::deserialize(json::Object&& members) {
  return kActionCommandGroup.read(std::move(members));
}

std::uint64_t ActionCommand::action_id() const {
  // Compiles only while each alternative has an id of the same type, so a sixth command must carry
  // one too.
  return std::visit([](const auto& command) { return command.id; }, value);
}

}  // namespace tuvel_core::rpc
