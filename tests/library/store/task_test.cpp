/*
 * Covers the task record by itself, with its defaults, state questions and due time, and then the
 * calls that create, find, page, change and remove stored tasks. The status decides which call
 * sees a task: waiting ones come from get_tasks, failed ones from get_failed_tasks, and suspended
 * ones are what delete_suspended_tasks removes. Some results are read back through the access
 * layer and others by plain SQL, so that the stored rows are also seen without it.
 */
#include "library/store/task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/store/library_db.h"
#include "library/util/time.h"

namespace tuvel_library::store {
namespace {

using models::Task;
using models::TaskStatus;
using models::Timestamp;
using testing::Rows;

Timestamp task_at(const char* text) { return *models::datetime_text::parse(text); }

// Adds whole seconds only; `nanos` becomes the fraction of the result, and any fraction of `t` is
// dropped.
Timestamp plus(const Timestamp& t, std::int64_t seconds, std::uint32_t nanos = 0) {
  return *Timestamp::from_unix(t.unix_seconds() + seconds, nanos);
}

TEST(TaskRecord, StartsFromTheDefaultTask) {
  const Task t = Task::default_task();
  EXPECT_EQ(t.id, 0);
  EXPECT_EQ(t.cascade, 1);
  EXPECT_EQ(t.is_long, 0);
  EXPECT_EQ(t.status, TaskStatus::Init);
  EXPECT_EQ(t.message, std::nullopt);
  // Equal times mean that a default task is due from the moment it is made.
  EXPECT_EQ(t.created_at, t.run_at);
  EXPECT_EQ(t.created_at.subsec_nanos(), 0u);

  Task sync;
  sync.id = 42;
  sync.name = "sync";
  sync.data = "{}";
  sync.run_count = 3;
  EXPECT_EQ(sync.to_string(), "Task{ id: 42, name: sync, data: {}, run_count: 3 }");
}

TEST(TaskRecord, TellsItsStateAndWhenItIsDue) {
  // Each pair gives the expected is_failed() and is_done(). A suspended task answers as failed
  // here, although get_failed_tasks leaves it out.
  const std::vector<std::pair<TaskStatus, std::pair<bool, bool>>> states = {
      {TaskStatus::Init, {false, false}},
      {TaskStatus::Running, {false, false}},
      {TaskStatus::Done, {false, true}},
      {TaskStatus::Failed, {true, false}},
      {TaskStatus::Suspended, {true, false}}};
  for (const auto& [status, answers] : states) {
    Task t;
    t.status = status;
    EXPECT_EQ(t.is_failed(), answers.first) << models::to_string(status);
    EXPECT_EQ(t.is_done(), answers.second) << models::to_string(status);
  }

  // Checked again if the clock passed a second meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // All four answers are gathered before any is checked, because should_run_now() depends on the
    // clock. They count only if the clock still shows the same second afterwards.
    const Timestamp now = util::current_time();
    Task t;
    t.run_at = now;
    const bool now_due = t.should_run_now();
    // Half a second ahead is not yet due: the fraction takes part in the comparison, while a run
    // time equal to the current second is already due.
    t.run_at = plus(now, 0, 500'000'000);
    const bool fraction_due = t.should_run_now();
    t.run_at = plus(now, 1);
    const bool later_due = t.should_run_now();
    t.run_at = plus(now, -1);
    const bool earlier_due = t.should_run_now();
    if (util::current_time() != now) continue;
    EXPECT_TRUE(now_due);
    EXPECT_FALSE(fraction_due);
    EXPECT_FALSE(later_due);
    EXPECT_TRUE(earlier_due);
    return;
  }
  // Reached only when the second changed during all three attempts.
  FAIL() << "the clock kept moving to the next second";
}

class TaskAccess : public testing::LibraryDb {
 protected:
  // The key is made from the id so that tasks of one test don't share a key. A failed insert is
  // reported here and gives 0, letting the calling test go on.
  std::int64_t create(std::int64_t id, TaskStatus status, std::int32_t priority = 0,
                      const char* run_at = "2020-01-01 00:00:00") {
    Task t = Task::default_task();
    t.id = id;
    t.name = "job";
    t.key = "key" + std::to_string(id);
    t.status = status;
    t.priority = priority;
    t.run_at = task_at(run_at);
    auto r = db().create_task(t);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(0);
  }
  // Keeps the order of the tasks, so comparing ids checks the sorting as well.
  static std::vector<std::int64_t> ids(const std::vector<Task>& tasks) {
    std::vector<std::int64_t> out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
  }
};

TEST_F(TaskAccess, StoresTasksUnderTheirIds) {
  Task t = Task::default_task();
  t.name = "sync";
  t.key = "sync:1";
  t.data = R"({"a":1})";
  t.progress = "p";
  testing::StatementLog log(db());
  // The default id 0 asks for a new one; the call returns the id under which the task was stored.
  const std::int64_t drawn = db().create_task(t).value();
  // `message` is absent from the column list because the task has none, so the column is left
  // NULL, as checked below.
  EXPECT_EQ(log.statements().front(),
            "INSERT INTO `tasks` (`id`, `name`, `key`, `priority`, `is_long`, `cascade`, "
            "`created_at`, `run_at`, `data`, `status`, `run_count`, `progress`) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?)");
  EXPECT_GT(drawn, 0);
  t.id = drawn;
  EXPECT_EQ(db().get_task(drawn).value(), t);
  EXPECT_EQ(db().get_task_by_key("sync:1").value(), t);
  EXPECT_EQ(value("SELECT message FROM tasks"), "NULL");

  EXPECT_EQ(create(42, TaskStatus::Init), 42);
  t.id = 42;
  // Both the id 42 and the key of the first task are taken by now; the insert has to fail and not
  // replace a row.
  auto twice = db().create_task(t);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind(), error::Kind::Database);

  // A task that isn't there is an empty result and no error.
  EXPECT_EQ(db().get_task(7).value(), std::nullopt);
  EXPECT_EQ(db().get_task_by_key("none").value(), std::nullopt);
  EXPECT_EQ(db().delete_task(42).value(), 1u);
  EXPECT_EQ(db().delete_task(42).value(), 0u);

  // No TaskStatus has the value 5, so reading the row must give an error instead of a task with a
  // made-up state.
  exec("UPDATE tasks SET status = 5");
  auto bad = db().get_task(drawn);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("Unrecognized enum variant"), std::string::npos);
}

TEST_F(TaskAccess, PagesThroughTheWaitingTasks) {
  create(1, TaskStatus::Init);
  create(2, TaskStatus::Running);
  create(3, TaskStatus::Init);
  create(4, TaskStatus::Done);
  create(5, TaskStatus::Init);
  create(6, TaskStatus::Failed, 9);
  create(7, TaskStatus::Suspended);
  create(8, TaskStatus::Failed, 1);
  // The arguments are the page size and the last id already seen, which is itself excluded. Of the
  // waiting tasks 1, 3 and 5, a page of 2 after 0 gives 1 and 3, and the next one after 3 gives 5.
  EXPECT_EQ(ids(db().get_tasks(2, 0).value()), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(ids(db().get_tasks(2, 3).value()), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(ids(db().get_tasks(100, 5).value()), (std::vector<std::int64_t>{}));
  // Failed tasks come by rising priority value, so 8 with priority 1 precedes 6 with priority 9;
  // the limit applies after that sorting.
  EXPECT_EQ(ids(db().get_failed_tasks(100).value()), (std::vector<std::int64_t>{8, 6}));
  EXPECT_EQ(ids(db().get_failed_tasks(1).value()), (std::vector<std::int64_t>{8}));
}

TEST_F(TaskAccess, RemovesOnlySuspendedTasksThatAreDueBefore) {
  create(1, TaskStatus::Suspended, 0, "2020-01-01 00:00:00");
  create(2, TaskStatus::Suspended, 0, "2020-01-02 00:00:00");
  create(3, TaskStatus::Suspended, 0, "2020-01-03 00:00:00");
  create(4, TaskStatus::Failed, 0, "2020-01-01 00:00:00");
  // The bound is exclusive: task 2 is due exactly then and stays. Task 4 is early enough but
  // failed, not suspended.
  EXPECT_EQ(db().delete_suspended_tasks(task_at("2020-01-02 00:00:00")).value(), 1u);
  EXPECT_EQ(rows("SELECT id FROM tasks ORDER BY id"), (Rows{{"2"}, {"3"}, {"4"}}));

  exec("CREATE TRIGGER refuse BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'no'); END;");
  // This date would take in tasks 2 and 3, so the refused removal is one that had rows to delete.
  ASSERT_FALSE(db().delete_suspended_tasks(task_at("2030-01-01 00:00:00")));
  EXPECT_EQ(rows("SELECT id FROM tasks ORDER BY id"), (Rows{{"2"}, {"3"}, {"4"}}));
}

TEST_F(TaskAccess, UpdatesTheColumnsOfEachForm) {
  create(1, TaskStatus::Init);
  // This form writes the status, run count, message and next run time together.
  const models::TaskFailed failed{TaskStatus::Failed, 2, "boom", task_at("2020-05-05 05:05:05")};
  EXPECT_EQ(db().update_task(1, failed).value(), 1u);
  Task t = db().get_task(1).value().value();
  EXPECT_EQ(t.status, TaskStatus::Failed);
  EXPECT_EQ(t.run_count, 2);
  EXPECT_EQ(t.message, "boom");
  EXPECT_EQ(t.run_at, task_at("2020-05-05 05:05:05"));

  // Without a message the stored one stays; with one it is written.
  Task changed = t;
  changed.name = "other";
  changed.status = TaskStatus::Init;
  changed.message.reset();
  changed.id = 999;  // the row is chosen by the id passed beside the task
  EXPECT_EQ(db().update_task(1, changed).value(), 1u);
  t = db().get_task(1).value().value();
  EXPECT_EQ(t.name, "other");
  EXPECT_EQ(t.status, TaskStatus::Init);
  EXPECT_EQ(t.message, "boom");
  changed.message = "again";
  EXPECT_EQ(db().update_task(1, changed).value(), 1u);
  EXPECT_EQ(db().get_task(1).value()->message, "again");

  // A bare text is stored as the progress.
  EXPECT_EQ(db().update_task(1, std::string_view(R"({"total":1})")).value(), 1u);
  EXPECT_EQ(db().get_task(1).value()->progress, R"({"total":1})");

  // Task 2 was never created: each form reports 0 changed rows and neither fails nor inserts one.
  EXPECT_EQ(db().update_task(2, failed).value(), 0u);
  EXPECT_EQ(db().update_task(2, changed).value(), 0u);
  EXPECT_EQ(db().update_task(2, std::string_view("x")).value(), 0u);
}

}  // namespace
}  // namespace tuvel_library::store
