// Task access: the persisted task queue of the scheduler and the task runner.

#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/record_values.h"

namespace tuvel_library::store {

namespace {

namespace s = schema;
using error::Error;
using models::Task;
using models::TaskStatus;

Select select_tasks() { return select(s::tasks.all()).from(s::tasks); }

// The columns written are decided by Task::insert_values(), so a change to what is stored on
// creation belongs there.
Statement insert_task(const Task& task) {
  Insert insert = insert_into(s::tasks);
  for (auto& value : task.insert_values()) insert.value(std::move(value));
  return insert;
}

// No order is set, so when several tasks share the key, which one comes back is not defined. Use
// get_tasks_by_key_with_conn where all of them matter.
Statement select_task_by_key(std::string_view key) {
  return select_tasks().where(s::tasks.key == key).limit(1);
}

}  // namespace

// An id of zero or below means none has been assigned, so one is drawn from next_id(); a positive
// id is kept as given. The task is taken by value so that the id can be filled in before the
// insert, and that same id is returned.
std::expected<std::int64_t, Error> Database::create_task(Task task) const {
  if (task.id <= 0) {
    auto id = next_id();
    if (!id) return std::unexpected(std::move(id.error()));
    task.id = *id;
  }
  const Statement stmt = insert_task(task);
  auto r = with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return task.id;
}

// Unlike create_task this assigns no id, so the caller must have set task.id. It works on the
// caller's connection and can therefore join a transaction already under way there.
std::expected<void, Error> Database::create_task_with_conn(Connection& conn, const Task& task) {
  if (auto r = conn.execute(insert_task(task)); !r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

// Reports only statement errors: an id with no row counts as success. Database::delete_task
// returns the number of rows for callers that need to know.
std::expected<void, Error> Database::delete_task_with_conn(Connection& conn, std::int64_t id) {
  if (auto r = conn.execute(delete_from(s::tasks).where(s::tasks.id == id)); !r) {
    return std::unexpected(Error(std::move(r.error())));
  }
  return {};
}

std::expected<std::optional<Task>, Error> Database::get_task_by_key_with_conn(
    Connection& conn, std::string_view key) {
  return conn.query_first(select_task_by_key(key), Task::from_row);
}

// Returns every task with the key whatever its status, in ascending id order.
std::expected<std::vector<Task>, Error> Database::get_tasks_by_key_with_conn(Connection& conn,
                                                                           std::string_view key) {
  return conn.query(select_tasks().where(s::tasks.key == key).order_by(s::tasks.id.asc()),
                    Task::from_row);
}

std::expected<std::optional<Task>, Error> Database::get_task(std::int64_t id) const {
  const Statement stmt = select_tasks().where(s::tasks.id == id).limit(1);
  return with_conn([&](Connection& c) { return c.query_first(stmt, Task::from_row); });
}

std::expected<std::optional<Task>, Error> Database::get_task_by_key(std::string_view key) const {
  return with_conn([&](Connection& c) { return get_task_by_key_with_conn(c, key); });
}

std::expected<std::uint64_t, Error> Database::delete_task(std::int64_t id) const {
  const Statement stmt = delete_from(s::tasks).where(s::tasks.id == id);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

// Pages by id, not by offset, so tasks that leave Init between two calls do not shift the next
// page. With Init tasks 3, 5 and 9 and a limit of 2, after_id 0 gives 3 and 5, and passing 5 next
// gives 9. The run_at time is not checked here.
std::expected<std::vector<Task>, Error> Database::get_tasks(std::int64_t limit,
                                                            std::int64_t after_id) const {
  const Statement stmt = select_tasks()
                             .where(s::tasks.status == TaskStatus::Init && s::tasks.id > after_id)
                             .order_by(s::tasks.id.asc())
                             .limit(limit);
  return with_conn([&](Connection& c) { return c.query(stmt, Task::from_row); });
}

// Status is not filtered, so failed and suspended tasks with these names are returned too.
std::expected<std::vector<Task>, Error> Database::get_tasks_named(
    std::span<const std::string_view> names) const {
  const Statement stmt =
      select_tasks().where(in_list(s::tasks.name, names)).order_by(s::tasks.id.asc());
  return with_conn([&](Connection& c) { return c.query(stmt, Task::from_row); });
}

// The smallest priority value comes first, and tasks of equal priority have no set order. There is
// no starting point to pass, so a repeated call begins again from the top.
std::expected<std::vector<Task>, Error> Database::get_failed_tasks(std::int64_t limit) const {
  const Statement stmt = select_tasks()
                             .where(s::tasks.status == TaskStatus::Failed)
                             .order_by(s::tasks.priority.asc())
                             .limit(limit);
  return with_conn([&](Connection& c) { return c.query(stmt, Task::from_row); });
}

// Both conditions must hold, and the time limit is exclusive: a suspended task whose run_at equals
// before is kept.
std::expected<std::uint64_t, Error> Database::delete_suspended_tasks(
    const models::Timestamp& before) const {
  const Statement stmt = delete_from(s::tasks).where(s::tasks.status == TaskStatus::Suspended &&
                                                     s::tasks.run_at < before);
  return immediate_transaction(
      [&](Connection& c) -> std::expected<std::uint64_t, Error> { return c.execute(stmt); });
}

std::expected<std::uint64_t, Error> Database::update_task(std::int64_t id, const Task& task) const {
  // The store:: prefix is needed because the local variable named update already hides the
  // function of that name at this point.
  Update update = store::update(s::tasks);
  for (auto& a : task.update_set()) update.set(std::move(a));
  // The row is chosen by the id argument; task.id plays no part in the match.
  const Statement stmt = update.where(s::tasks.id == id);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

// Writes only the four columns held in TaskFailed, leaving the rest of the row, progress included,
// as it was. The new status is whatever failed.status says, not a fixed Failed.
std::expected<std::uint64_t, Error> Database::update_task(std::int64_t id,
                                                          const models::TaskFailed& failed) const {
  const Statement stmt =
      store::update(s::tasks)
          .set({s::tasks.status.set(failed.status), s::tasks.run_count.set(failed.run_count),
                s::tasks.message.set(failed.message), s::tasks.run_at.set(failed.run_at)})
          .where(s::tasks.id == id);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

// Touches progress alone, so storing it cannot overwrite a status or run count set elsewhere. A
// result of 0 means no task has this id.
std::expected<std::uint64_t, Error> Database::update_task(std::int64_t id,
                                                          std::string_view progress) const {
  const Statement stmt =
      store::update(s::tasks).set(s::tasks.progress.set(progress)).where(s::tasks.id == id);
  return with_conn([&](Connection& c) { return c.execute(stmt); });
}

}  // namespace tuvel_library::store
