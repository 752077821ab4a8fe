#pragma once

// The import of files, folders and web addresses as new pins. The first step expands the
// message's entries into one request per file or address (a folder may get a new board; what
// cannot be read is named in "error" and the rest imported); every later step hands at most one
// request to the library as a create_pin job, keeping at most three in flight, and follows those
// tasks in the task table: a row that is gone ended well, a failed one is listed under "failed"
// with its reason. A request whose task cannot be stored (a full disk) is listed there too, under
// an id below 0 of this action's own, and a retry queues it again: every request ends as a pin or
// as a failure the user sees. With failed tasks the action ends paused, until the user retries or
// deletes them or aborts.

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "core/router/action.h"
#include "library/store/create_pin_data.h"
#include "library/store/task.h"

namespace tuvel_core::library::actions {

using tuvel_library::models::CreatePinData;
using tuvel_library::models::Task;

// Tasks in flight at once, of one action.
inline constexpr std::size_t kCreatePinTasksInFlight = 3;

struct CreatePinAction final : Action {
  CreatePinAction(std::optional<std::int64_t> create_board_in, bool recursive,
                  std::vector<CreatePinData> paths);

  // Entries of the message until the expansion, then the requests queued.
  std::uint64_t total = 0;
  // Tasks counted as ended well.
  std::uint64_t done = 0;
  std::optional<std::int64_t> create_board_in;
  bool recursive = false;
  // The message's entries; empty once expanded.
  std::vector<CreatePinData> paths;
  // Requests not handed to the library yet.
  std::deque<CreatePinData> pending;
  // Every board a queued request names: their entries are written again at the end.
  std::set<std::int64_t> board_ids;
  // Scheduled, neither counted nor found failed, in scheduling order.
  std::vector<std::int64_t> task_ids;
  // Rows of failed tasks, in the order they were found; a request whose task could not be stored
  // has a row made here, with an id below 0 (`is_unstored`), Failed and the storing's error.
  std::vector<Task> failed_tasks;
  // The id of the last request whose task could not be stored: -1, -2, ...
  std::int64_t last_unstored = 0;
  // Requests queued again because their failed task's row had gone by the retry: the runner ran
  // it once more by itself, and either it made the pin or the runner gave it up. Their new tasks
  // (`recovered_tasks` once scheduled) are counted as done when refused as duplicates: the pin
  // that holds the file is the one the earlier run made.
  std::vector<CreatePinData> recovered;
  std::set<std::int64_t> recovered_tasks;

  void push_data(CreatePinData data);

  ActionStep poll(EventContext& ctx, ActionId id) override;
  ActionStep on_command(EventContext& ctx, ActionId id, rpc::ActionCommand command) override;
  // Deletes the failed tasks' rows; tasks in flight run on unfollowed.
  void on_abort(EventContext& ctx, ActionId id) override;

 private:
  // Entries that cannot be read are logged and named in the action's error.
  void expand(EventContext& ctx, ActionId id);
  // Out of work: boards and page rewritten when something was imported, "failed" and the
  // progress written; Pause while failed tasks wait for the user.
  ActionStep end(EventContext& ctx, ActionId id);
  void merge_failed(EventContext& ctx, ActionId id);
  // The request's task could not be stored: it is listed as failed, under a new id below 0.
  void fail_unstored(CreatePinData request, const std::string& reason);
  ActionStep retry(EventContext& ctx, ActionId id, const std::vector<std::int64_t>& ids);
  ActionStep remove(EventContext& ctx, const std::vector<std::int64_t>& ids);
};

// A failed entry that stands for a request whose task could not be stored.
inline bool is_unstored(std::int64_t task_id) { return task_id < 0; }

// The "failed" array: one entry per task whose job can be read, in order.
json::Value encode_failed_tasks(EventContext& ctx, const std::vector<Task>& tasks);
// {"error", "job", "task_id"} of a failed task; none when its data is not a readable job.
std::optional<json::Value> task_to_json(EventContext& ctx, const Task& task);

}  // namespace tuvel_core::library::actions
