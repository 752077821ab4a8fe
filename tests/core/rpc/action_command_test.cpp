/*
 * Checks how methods of the "command" group are read from a method name and JSON params into
 * ActionCommand values, and which error text a bad field gives. Table rows go to the shared
 * helpers check_group and check_fields, while a direct read_message call covers a result whose
 * fields need inspecting.
 */
#include <gtest/gtest.h>

#include "core/rpc/action_command.h"
#include "group_table.h"

namespace tuvel_core::rpc {
namespace {

using testing::check_fields;
using testing::check_group;
using testing::read_message;

TEST(ActionCommands, Methods) {
  using C = ActionCommand;
  // A row holds the method name, the variant name, the JSON params, the keys they need and the
  // expected value. Task ids arrive as texts and keep their order and repeats: ["10", "11", "10"]
  // gives {10, 11, 10}.
  check_group<ActionCommand>("command", "ActionCommand",
              {
                  {"abort", "Abort", R"({"id": 3})", {"id"}, C{C::Abort{3}}},
                  {"pause", "Pause", R"({"id": 7})", {"id"}, C{C::Pause{7}}},
                  {"resume", "Resume", R"({"id": 0})", {"id"}, C{C::Resume{0}}},
                  {"retry_tasks",
                   "RetryTasks",
                   R"({"id": 9, "task_ids": ["11", "12"]})",
                   {"id", "task_ids"},
                   C{C::RetryTasks{9, {11, 12}}}},
                  {"delete_tasks",
                   "DeleteTasks",
                   R"({"id": 3, "task_ids": ["10", "11", "10"]})",
                   {"id", "task_ids"},
                   C{C::DeleteTasks{3, {10, 11, 10}}}},
              });
}

TEST(ActionCommands, IdAndTaskIds) {
  // A row with "ok" expects the params to be accepted, so 2^64 - 1 is a valid id and abort
  // tolerates an extra task_ids key. 7.0 is refused as floating point although its value is whole.
  check_fields(
      "command",
      {
          {"pause", R"({"id": "7"})", "invalid type: string \"7\", expected usize"},
          {"pause", R"({"id": -1})", "invalid value: integer `-1`, expected usize"},
          {"pause", R"({"id": 7.0})", "invalid type: floating point `7`, expected usize"},
          {"pause", R"({"id": null})", "invalid type: null, expected usize"},
          {"abort", R"({"id": 18446744073709551615})", "ok"},
          {"abort", R"({"id": 3, "task_ids": ["1"]})", "ok"},
          {"delete_tasks", R"({"id": 3, "task_ids": []})", "ok"},
          {"delete_tasks", R"({"id": 3, "task_ids": "10"})",
           "invalid type: string \"10\", expected a sequence"},
          {"retry_tasks", R"({"id": 3, "task_ids": ["1", "x"]})", "invalid digit found in string"},
          {"stop", R"({"id": 1})",
           "unknown variant `stop`, expected one of `abort`, `pause`, `resume`, "
           "`retry_tasks`, `delete_tasks`"},
      });
  // Numbers in the list read as 0: the list form reads only texts.
  auto m = read_message<ActionCommand>("command", "delete_tasks", R"({"id": 3, "task_ids": [10, 11]})");
  // Ends the test on a failed read, before the dereference below.
  ASSERT_TRUE(m);
  const auto& command = *m;
  EXPECT_EQ(std::get<ActionCommand::DeleteTasks>(command.value).task_ids,
            (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(command.action_id(), 3u);
}

}  // namespace
}  // namespace tuvel_core::rpc
