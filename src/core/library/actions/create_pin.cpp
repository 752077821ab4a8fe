/*
 * Turns import entries into library jobs and follows them, one `poll` at a time. A request moves
 * from `paths` to `pending`, then its task id sits in `task_ids` until it leaves as a count in
 * `done` or a row in `failed_tasks`. Retry and delete commands take rows out of `failed_tasks` and
 * return Resume, so that the next `poll` carries on or closes through `end`. The free functions
 * give failed rows the JSON form that `merge_failed` sends.
 */
#include "core/library/actions/create_pin.h"

#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/log.h"
#include "base/text/debug_form.h"
#include "core/event_context.h"
#include "core/library/sync.h"
#include "library/jobs/job.h"
#include "library/jobs/job_error.h"
#include "library/library.h"
#include "library/media/import/expand_paths.h"
#include "library/store/pin.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::create_pin";

using tuvel_library::jobs::Job;
using tuvel_library::jobs::JobError;
namespace job = tuvel_library::jobs::job;

bool contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The cells of the pins a duplicate matched, in the order of `pin_ids`; none when they cannot
// be read.
json::Value duplicate_cells(EventContext& ctx, const std::vector<std::int64_t>& pin_ids) {
  json::Array cells;
  auto found = ctx.lib().get_pins_by_ids(pin_ids);
  if (!found) return cells;
  std::vector<tuvel_library::models::Pin> pins;
  for (auto& pin : *found) {
    // An id without a pin comes back as an empty slot and is left out, so there may be fewer cells
    // than ids.
    if (pin) pins.push_back(std::move(*pin));
  }
  for (const auto& cell : ctx.lib().pin_to_cells(std::move(pins))) cells.push_back(cell.to_json());
  return cells;
}

// The reason shown for a failed task, from its stored message.
json::Value error_value(EventContext& ctx, const std::optional<std::string>& message) {
  // The result has three shapes: null without a message, the bare string when the message does not
  // parse as a JobError, otherwise an object.
  if (!message) return nullptr;
  auto error = JobError::from_json_text(*message);
  if (!error) return *message;
  return std::visit(
      [&](const auto& e) -> json::Value {
        using E = std::decay_t<decltype(e)>;
        json::Object out;
        if constexpr (std::is_same_v<E, JobError::Download>) {
          out.emplace_back("message", e.reason);
          out.emplace_back("path", e.url);
          out.emplace_back("type", "download_failed");
        } else if constexpr (std::is_same_v<E, JobError::FileNotExists>) {
          out.emplace_back("path", e.path);
          out.emplace_back("type", "file_not_exists");
        } else if constexpr (std::is_same_v<E, JobError::ImageFormat>) {
          out.emplace_back("message", e.message);
          out.emplace_back("path", e.path);
          out.emplace_back("type", "unknown_format");
        } else if constexpr (std::is_same_v<E, JobError::PinDuplicated>) {
          out.emplace_back("pins", duplicate_cells(ctx, e.pin_ids));
          out.emplace_back("type", "pin_duplicated");
        } else {
          // Other kinds keep their own JSON form; `out` stays unused for them.
          return error->to_json();
        }
        return out;
      },
      error->value);
}

// A missing or unparsable message counts as no duplicate, so such a failure stays listed for the
// user.
bool is_duplicate_refusal(const Task& task) {
  if (!task.message) return false;
  auto error = JobError::from_json_text(*task.message);
  return error && std::holds_alternative<JobError::PinDuplicated>(error->value);
}

// The entries named in the error of an import that could not read some; the log names all.
constexpr std::size_t kUnreadableNamed = 10;

std::string unreadable_text(const std::vector<tuvel_library::import::Unreadable>& unreadable) {
  std::string out = "Cannot read ";
  // With 12 entries the first 10 are joined by "; " and the text closes with "; and 2 more".
  for (std::size_t i = 0; i < unreadable.size() && i < kUnreadableNamed; ++i) {
    if (i > 0) out += "; ";
    out += unreadable[i].path + ": " + unreadable[i].reason;
  }
  if (unreadable.size() > kUnreadableNamed) {
    out += "; and " + std::to_string(unreadable.size() - kUnreadableNamed) + " more";
  }
  return out;
}

}  // namespace

// `total` is declared ahead of `paths`, so it is initialised first and reads the parameter's size
// before the move empties it.
CreatePinAction::CreatePinAction(std::optional<std::int64_t> create_board_in, bool recursive,
                                 std::vector<CreatePinData> paths)
    : total(paths.size()),
      create_board_in(create_board_in),
      recursive(recursive),
      paths(std::move(paths)) {}

void CreatePinAction::push_data(CreatePinData data) {
  // Read before the move below. `retry` puts requests into `pending` without coming through here,
  // relying on `board_ids` never being cleared.
  if (data.board_id) board_ids.insert(*data.board_id);
  pending.push_back(std::move(data));
}

void CreatePinAction::expand(EventContext& ctx, ActionId id) {
  tuvel_library::import::NewBoard new_board;
  if (create_board_in) {
    // Unset means no boards are made at all. A value of 7 makes each new board with collection 7,
    // while 0 or less makes it with none.
    const std::optional<std::int64_t> collection =
        *create_board_in > 0 ? create_board_in : std::nullopt;
    new_board = [&ctx, collection](const std::string& title) -> std::optional<std::int64_t> {
      // A folder whose board cannot be made is imported on no board.
      auto board = ctx.lib().create_board(title, std::nullopt, false, std::nullopt, collection);
      if (!board) return std::nullopt;
      return board->id;
    };
  }
  // The exchange leaves `paths` empty, which is what takes the next `poll` past its first branch.
  // `new_board` holds `ctx` by reference and must not be kept beyond this call.
  auto expansion =
      tuvel_library::import::expand_paths(std::exchange(paths, {}), recursive, new_board);
  for (CreatePinData& request : expansion.requests) push_data(std::move(request));
  // Progress counts requests from here on: one folder that yields 40 files takes `total` from 1 to
  // 40.
  total = pending.size();
  // What could not be read is reported; the rest is imported.
  if (expansion.unreadable.empty()) return;
  for (const auto& entry : expansion.unreadable) {
    LOG_ERROR("Cannot read {}: {}", entry.path, entry.reason);
  }
  error(ctx, id, unreadable_text(expansion.unreadable));
}

ActionStep CreatePinAction::poll(EventContext& ctx, ActionId id) {
  if (!paths.empty()) {
    expand(ctx, id);
    return ActionStep::Continue;
  }
  auto& lib = ctx.lib();
  // Shows the total at zero before the first task is scheduled; once a task is in flight or done,
  // progress is written further down instead.
  if (done == 0 && task_ids.empty()) update_progress(ctx, id, total, 0, false);

  // One request is started per step, so filling the three places takes three polls.
  if (task_ids.size() < kCreatePinTasksInFlight && !pending.empty()) {
    CreatePinData request = std::move(pending.front());
    pending.pop_front();
    // Passed without a move, because the request is still compared with `recovered` or turned into
    // a failed row below.
    if (auto task = lib.create_pin(request)) {
      task_ids.push_back(*task);
      if (auto it = std::find(recovered.begin(), recovered.end(), request);
          it != recovered.end()) {
        // One entry is erased per task, so two equal recovered requests mark two tasks.
        recovered.erase(it);
        recovered_tasks.insert(*task);
      }
    } else {
      // Listed as failed, so that the user sees it and can retry once the disk has room.
      LOG_ERROR("ERROR Creating Pin: {}", task.error().debug());
      error(ctx, id, task.error().text());
      fail_unstored(std::move(request), task.error().text());
    }
  }

  std::uint64_t counted = 0;
  std::vector<std::int64_t> in_flight;
  for (const std::int64_t task_id : task_ids) {
    // A running task's row is not read. Only once the runner has let go of the task does its row,
    // or the lack of one, tell the outcome.
    if (lib.is_task_running(task_id)) {
      in_flight.push_back(task_id);
      continue;
    }
    auto row = lib.get_task(task_id);
    if (!row) {
      LOG_ERROR("Failed to get task: {}", row.error().text());
      // A failed read says nothing about the task, so it is kept and looked at again in the next
      // step.
      in_flight.push_back(task_id);
    } else if (!*row) {
      // The runner deletes the row of a job that ended well.
      ++counted;
      recovered_tasks.erase(task_id);
    } else if ((*row)->is_failed()) {
      // The mark is erased whatever the reason. A recovered task that failed for something other
      // than a duplicate is listed below like any other failure.
      if (recovered_tasks.erase(task_id) > 0 && is_duplicate_refusal(**row)) {
        // Its file is a pin already: nothing is left to retry.
        (void)lib.delete_task(task_id);
        ++counted;
        continue;
      }
      failed_tasks.push_back(std::move(**row));
    } else if (!(*row)->is_done()) {
      // Neither failed nor done and not running: the task is still to be run.
      in_flight.push_back(task_id);
    }
  }
  done += counted;
  task_ids = std::move(in_flight);

  // Tested after the sorting above, so the step that sees the last task finish also closes the
  // import.
  if (pending.empty() && task_ids.empty()) return end(ctx, id);
  // Failures found in a step without a success are sent by a later merge, at the latest by the one
  // in `end`.
  if (counted > 0) {
    update_progress(ctx, id, total, done, false);
    merge_failed(ctx, id);
  }
  return ActionStep::Continue;
}

ActionStep CreatePinAction::end(EventContext& ctx, ActionId id) {
  // `done` adds up over retries, so a later pass through here writes the boards again even if that
  // pass imported nothing new.
  if (done > 0) {
    for (const std::int64_t board : board_ids) library::sync::sync_board(ctx, board);
    ctx.schedule_refresh();
  }
  merge_failed(ctx, id);
  // With 5 requests, 4 done and 1 failed, this is false and the action pauses, which keeps it and
  // its failed rows alive for a retry or delete.
  const bool finished = failed_tasks.empty();
  update_progress(ctx, id, total, done, finished);
  return finished ? ActionStep::Done : ActionStep::Pause;
}

void CreatePinAction::fail_unstored(CreatePinData request, const std::string& reason) {
  Task row;
  row.id = --last_unstored;
  // Stored in the same job text as a real row, so `retry` and `task_to_json` can parse it without
  // a special case.
  row.data = Job{job::CreatePin{std::move(request)}}.to_text();
  row.message = reason;
  row.status = tuvel_library::models::TaskStatus::Failed;
  failed_tasks.push_back(std::move(row));
}

void CreatePinAction::merge_failed(EventContext& ctx, ActionId id) {
  json::Object value;
  // The whole list is encoded each time; an empty one goes out as an empty array.
  value.emplace_back("failed", encode_failed_tasks(ctx, failed_tasks));
  merge(ctx, id, std::move(value));
}

ActionStep CreatePinAction::on_command(EventContext& ctx, ActionId id, rpc::ActionCommand command) {
  if (auto* retry_tasks = std::get_if<rpc::ActionCommand::RetryTasks>(&command.value)) {
    return retry(ctx, id, retry_tasks->task_ids);
  }
  if (auto* delete_tasks = std::get_if<rpc::ActionCommand::DeleteTasks>(&command.value)) {
    return remove(ctx, delete_tasks->task_ids);
  }
  return ActionStep::Continue;
}

ActionStep CreatePinAction::retry(EventContext& ctx, ActionId id,
                                  const std::vector<std::int64_t>& ids) {
  LOG_INFO("Retry tasks: {} {}", id, tuvel_base::DebugForm::show(ids));
  std::vector<Task> kept;
  std::vector<CreatePinData> retried;
  for (Task& task : failed_tasks) {
    if (!contains(ids, task.id)) {
      kept.push_back(std::move(task));
      continue;
    }
    auto job = Job::from_json_text(task.data);
    // A chosen entry that is no readable create-pin job leaves the list without being queued.
    if (!job) continue;
    LOG_INFO("Retry task: {}", job->debug());
    auto* create = std::get_if<job::CreatePin>(&job->value);
    if (create == nullptr) continue;
    if (is_unstored(task.id)) {
      // Never stored, so never checked: queued again as it was, ahead of the requests left.
      retried.push_back(std::move(create->data));
      continue;
    }
    // Copied before `force` is set, since the copy may be queued anew and has to stay unforced.
    CreatePinData request = create->data;
    // Forced: a file refused as a duplicate is taken the second time.
    create->data.force = true;
    auto stored = ctx.lib().retry_task(task.id, std::move(*job));
    if (stored && !*stored) {
      // The row has gone meanwhile: the request is queued anew, unforced, so that a pin a later
      // run of it made is found rather than doubled (see `recovered`).
      recovered.push_back(request);
      retried.push_back(std::move(request));
      continue;
    }
    // A failure to store the retry leaves the row failed: it is found so again.
    task_ids.push_back(task.id);
  }
  // Retried requests go first in their own order: A and B retried with C pending gives A, B, C.
  pending.insert(pending.begin(), std::make_move_iterator(retried.begin()),
                 std::make_move_iterator(retried.end()));
  failed_tasks = std::move(kept);
  // `failed` is not sent from here; the polls that follow do it.
  return ActionStep::Resume;
}

ActionStep CreatePinAction::remove(EventContext& ctx, const std::vector<std::int64_t>& ids) {
  std::erase_if(failed_tasks, [&](const Task& task) { return contains(ids, task.id); });
  std::vector<std::int64_t> distinct;
  for (const std::int64_t task_id : ids) {
    // For ids 4, 4 and -1 only one delete is made, for 4: the repeat is dropped here, and -1 has
    // no row.
    if (!contains(distinct, task_id)) distinct.push_back(task_id);
  }
  for (const std::int64_t task_id : distinct) {
    if (!is_unstored(task_id)) (void)ctx.lib().delete_task(task_id);
  }
  // With nothing pending or in flight, the next `poll` goes straight to `end`, which sends the
  // shortened list and finishes if it is empty.
  return ActionStep::Resume;
}

void CreatePinAction::on_abort(EventContext& ctx, ActionId id) {
  for (const Task& task : failed_tasks) {
    if (!is_unstored(task.id)) (void)ctx.lib().delete_task(task.id);
  }
  Action::on_abort(ctx, id);
}

json::Value encode_failed_tasks(EventContext& ctx, const std::vector<Task>& tasks) {
  json::Array out;
  for (const Task& task : tasks) {
    if (auto entry = task_to_json(ctx, task)) out.push_back(std::move(*entry));
  }
  return out;
}

std::optional<json::Value> task_to_json(EventContext& ctx, const Task& task) {
  auto job = Job::from_json_text(task.data);
  if (!job) return std::nullopt;
  json::Object out;
  out.emplace_back("error", error_value(ctx, task.message));
  out.emplace_back("job", job->serialize());
  // Written as text; a request that was never stored appears as "-1", "-2" and so on.
  out.emplace_back("task_id", std::to_string(task.id));
  return out;
}

}  // namespace tuvel_core::library::actions
