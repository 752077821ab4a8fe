/*
 * Maps task records to and from their table row and gives them their readable forms. from_row
 * reads the columns by position, while the write side names each column, with insert_values
 * building on update_set so that the two share one column list. default_task and should_run_now
 * compare against the same clock, util::current_time.
 */
#include "library/store/task.h"

#include <fmt/format.h>

#include "library/schema/tables.h"
#include "library/store/debug_form.h"
#include "library/store/record_values.h"
#include "library/util/time.h"

namespace tuvel_library::models {

namespace s = schema;

std::string_view to_string(TaskStatus status) {
  switch (status) {
    case TaskStatus::Init:
      return "Init";
    case TaskStatus::Running:
      return "Running";
    case TaskStatus::Done:
      return "Done";
    case TaskStatus::Failed:
      return "Failed";
    case TaskStatus::Suspended:
      return "Suspended";
  }
  // Reached only by a value outside the enumeration, which is shown as Init.
  return "Init";
}

Task Task::default_task() {
  // The clock is read once, so both times are equal and the new task is due at once.
  Task task;
  task.created_at = util::current_time();
  task.run_at = task.created_at;
  return task;
}

// The comparison includes equality: a task is due at the very instant of run_at.
bool Task::should_run_now() const { return run_at <= util::current_time(); }

Task Task::from_row(store::Row& r) {
  // Braced initialisers run from left to right, so this list has to match both the column order
  // and the member order of Task.
  return Task{r.next<std::int64_t>(),
              r.next<std::string>(),
              r.next<std::string>(),
              r.next<std::int32_t>(),
              r.next<std::int16_t>(),
              r.next<std::int16_t>(),
              r.next<Timestamp>(),
              r.next<Timestamp>(),
              r.next<std::string>(),
              r.next<TaskStatus>(),
              r.next<std::int32_t>(),
              r.next<std::string>(),
              r.next<std::optional<std::string>>()};
}

std::vector<store::Assignment> Task::insert_values() const {
  std::vector<store::Assignment> out = {s::tasks.id.set(id)};
  // The id is added only here, so an update never assigns the key of its row.
  for (auto& a : update_set()) out.push_back(std::move(a));
  return out;
}

std::vector<store::Assignment> Task::update_set() const {
  // An absent message is left out through set_if, so an update then keeps the message already
  // stored.
  return {s::tasks.name.set(name),         s::tasks.key.set(key),
          s::tasks.priority.set(priority), s::tasks.is_long.set(is_long),
          s::tasks.cascade.set(cascade),   s::tasks.created_at.set(created_at),
          s::tasks.run_at.set(run_at),     s::tasks.data.set(data),
          s::tasks.status.set(status),     s::tasks.run_count.set(run_count),
          s::tasks.progress.set(progress), s::tasks.message.set_if(message)};
}

std::string Task::to_string() const {
  return fmt::format("Task{{ id: {}, name: {}, data: {}, run_count: {} }}", id, name, data,
                     run_count);
}

std::string Task::debug() const {
  // The status is printed as a bare name through models::to_string, qualified because the member
  // to_string hides the free function.
  return DebugForm("Task")
      .field("id", id)
      .field("name", name)
      .field("key", key)
      .field("priority", priority)
      .field("is_long", is_long)
      .field("cascade", cascade)
      .field("created_at", created_at)
      .field("run_at", run_at)
      .field("data", data)
      .raw("status", models::to_string(status))
      .field("run_count", run_count)
      .field("progress", progress)
      .field("message", message)
      .finish();
}

}  // namespace tuvel_library::models
