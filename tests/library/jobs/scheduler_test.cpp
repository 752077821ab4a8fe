// The scheduler on a real library database: what a Run becomes, when it is queued, and the rules
// for scheduling a job once, rescheduling it and keeping it in memory only.

#include "library/jobs/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library/jobs/jobs_db.h"
#include "library/jobs/task_runner.h"

namespace tuvel_library::jobs {
namespace {

using models::TaskStatus;
using std::chrono::milliseconds;

class SchedulerTest : public testing::JobsDb {};

TEST_F(SchedulerTest, ATaskCarriesTheCanonicalTextItsKeyAndTheRunsOptions) {
  auto task = scheduler_.new_task(Job{job::Sync{}}.priority(7).with_long(true).with_cascade(false));
  ASSERT_TRUE(task) << task.error().text();
  EXPECT_GT(task->id, 0);
  EXPECT_EQ(task->name, "sync");
  EXPECT_EQ(task->data, R"({"type":"sync"})");
  EXPECT_EQ(task->key, "b61605ca7521787d5d43b8b9ede6879ae9b2b3bc");
  EXPECT_EQ(task->priority, 7);
  EXPECT_EQ(task->is_long, 1);
  EXPECT_EQ(task->cascade, 0);
  EXPECT_EQ(task->status, TaskStatus::Init);
  EXPECT_EQ(task->run_at, task->created_at);

  // The same job read back from a text in another order gives the same data and key.
  auto reordered =
      Job::from_json_text(R"({"remote_id":1024,"type":"remote_delete_board","board_id":"7"})");
  ASSERT_TRUE(reordered);
  auto a = scheduler_.new_task(reordered->run());
  auto b = scheduler_.new_task(Job{job::RemoteDeleteBoard{7, 1024}}.delay(Delay::seconds(5)));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(a->key, b->key);
  EXPECT_NE(a->id, b->id);
}

TEST_F(SchedulerTest, OnlyPriorityZeroWithoutDelayIsQueued) {
  const Job job{job::FetchFile{1}};
  auto now = scheduler_.schedule(job.run());
  auto later = scheduler_.schedule(job.priority(3));
  auto delayed = scheduler_.schedule(job.delay(Delay::seconds(60)));
  ASSERT_TRUE(now && later && delayed);
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{*now});

  const auto first = row(*now);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, TaskStatus::Init);
  EXPECT_EQ(first->run_count, 0);
  EXPECT_EQ(first->progress, "");
  EXPECT_EQ(first->message, std::nullopt);
  EXPECT_EQ(first->run_at, first->created_at);
  EXPECT_EQ(first->data, R"({"pin_id":"1","type":"fetch_file"})");
  EXPECT_EQ(row(*later)->priority, 3);

  const auto d = row(*delayed);
  EXPECT_EQ(d->priority, 1);
  EXPECT_EQ(d->run_at.unix_seconds() - d->created_at.unix_seconds(), 60);
}

TEST_F(SchedulerTest, MaybeScheduleStandsForAJobOnceAFailedTaskIncluded) {
  const Job job{job::IndexRebuild{}};
  auto first = scheduler_.maybe_schedule(job.run());
  auto again = scheduler_.maybe_schedule(job.priority(5));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "1");
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{*first});

  for (TaskStatus kept : {TaskStatus::Running, TaskStatus::Done, TaskStatus::Suspended}) {
    exec("UPDATE tasks SET status = " + std::to_string(static_cast<int>(kept)));
    auto id = scheduler_.maybe_schedule(job.run());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, *first) << models::to_string(kept);
    EXPECT_TRUE(drain_queue().empty());
  }

  // A failed task waiting for its retry stands for the job too, however often it is asked for:
  // the retry runs in its row, at the time its back-off set.
  ASSERT_TRUE(db().update_task(
      *first, models::TaskFailed{TaskStatus::Failed, 3, "refused", delay_secs(7)}));
  const auto before = row(*first);
  for (int i = 0; i < 3; ++i) {
    auto id = scheduler_.maybe_schedule(job.run());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, *first);
  }
  EXPECT_TRUE(drain_queue().empty());
  EXPECT_EQ(row(*first), before);
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "1");

  // For a job that reads the library when it runs, a failed task stands while it is not running
  // again; one that is has read before the ask, which then stores its own.
  const Job recount{job::UpdateBoardPinCount{3}};
  auto failed = scheduler_.maybe_schedule(recount.priority(1));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(db().update_task(
      *failed, models::TaskFailed{TaskStatus::Failed, 1, "busy", delay_secs(3)}));
  const auto started = [&](std::int64_t id) { return id == *failed; };
  EXPECT_EQ(scheduler_.maybe_schedule(recount.priority(1), [](std::int64_t) { return false; }),
            *failed);
  auto fresh = scheduler_.maybe_schedule(recount.priority(1), started);
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, *failed);
  EXPECT_EQ(row(*fresh)->status, TaskStatus::Init);
}

// A job that works from what the library holds when it runs (a board's count, the index commit)
// is not answered by a task that has already started: that one may have read before the change
// that asks. A waiting task still answers, so asks made during one run add one task, not one each.
// Other jobs keep the started task as their answer.
TEST_F(SchedulerTest, AStartedTaskAnswersANewAskOnlyForAJobThatDoesNotReadTheLibraryWhenRun) {
  struct Case {
    Job job;
    bool reads_library;
  };
  const Case cases[] = {
      {Job{job::UpdateBoardPinCount{10}}, true},
      {Job{job::UpdateBoardCovers{10}}, true},
      {Job{job::IndexCommit{}}, true},
      {Job{job::RemoteUpdateCollection{20}}, true},
      {Job{job::IndexRebuild{}}, false},
      {Job{job::Sync{}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job.debug());
    exec("DELETE FROM tasks");
    auto first = scheduler_.maybe_schedule(c.job.priority(1));
    ASSERT_TRUE(first);
    const auto started = [&](std::int64_t id) { return id == *first; };
    EXPECT_EQ(*scheduler_.maybe_schedule(c.job.priority(1), [](std::int64_t) { return false; }),
              *first);

    auto again = scheduler_.maybe_schedule(c.job.priority(1), started);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again != *first, c.reads_library);
    auto third = scheduler_.maybe_schedule(c.job.priority(1), started);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, *again);

    // The change log's group store follows the same rule.
    exec("DELETE FROM tasks WHERE id != " + std::to_string(*first));
    const Scheduler::Planned planned[] = {{c.job.priority(1), true}};
    ASSERT_TRUE(scheduler_.schedule_together(
        planned, [](store::Connection&) -> std::expected<void, error::Error> { return {}; },
        started));
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), c.reads_library ? "2" : "1");
  }
}

// A job asked for now while the same one waits to run later runs now: an edit's index commit does
// not wait for the commit a rebuild put off; asked for later, the stored time stays. Brought
// forward, the task is handed to the runner, whose pass over the table may be far from it. A run
// of a group that brings forward (the change log's commit, stored with its batch) is the same ask.
TEST_F(SchedulerTest, MaybeScheduleRunsTheStoredTaskAtTheEarlierOfTheTimesAsked) {
  const Job commit{job::IndexCommit{}};
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "schedule_together" : "maybe_schedule");
    exec("DELETE FROM tasks");
    std::int64_t answered = 0;  // maybe_schedule's answer
    const auto ask = [&](const jobs::Run& run) {
      if (!grouped) {
        auto id = scheduler_.maybe_schedule(run);
        if (id) answered = *id;
        return id.has_value();
      }
      const Scheduler::Planned planned[] = {{run, true, true}};
      return scheduler_
          .schedule_together(
              planned, [](store::Connection&) -> std::expected<void, error::Error> { return {}; })
          .has_value();
    };
    ASSERT_TRUE(ask(commit.delay(Delay::seconds(30)).with_priority(1)));
    const std::int64_t id = std::stoll(value("SELECT id FROM tasks"));
    const std::string put_off = value("SELECT run_at FROM tasks");
    ASSERT_TRUE(ask(commit.delay(Delay::seconds(60)).with_priority(1)));
    EXPECT_EQ(value("SELECT run_at FROM tasks"), put_off);
    auto waiting = db().get_task(id);
    ASSERT_TRUE(waiting && *waiting);
    EXPECT_FALSE((*waiting)->should_run_now());
    EXPECT_EQ(scheduler_.take_due_stored(10), std::vector<std::int64_t>{});

    ASSERT_TRUE(ask(commit.priority(1)));
    if (!grouped) {
      EXPECT_EQ(answered, id);
    }
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "1");
    auto task = db().get_task(id);
    ASSERT_TRUE(task && *task);
    EXPECT_TRUE((*task)->should_run_now()) << (*task)->debug();
    EXPECT_EQ(scheduler_.take_due_stored(10), std::vector<std::int64_t>{id});
  }
}

// While a change-log run is under way a due id can be held back; the end of the last run of a
// chain hands the held ids to the runner, each once, oldest first. Without a run nothing is held.
TEST_F(SchedulerTest, IdsHeldDuringChangeLogRunsComeBackWhenTheLastRunEnds) {
  EXPECT_FALSE(scheduler_.hold_during_log_run(5));
  scheduler_.begin_log_run();
  EXPECT_TRUE(scheduler_.hold_during_log_run(5));
  EXPECT_TRUE(scheduler_.hold_during_log_run(6));
  EXPECT_TRUE(scheduler_.hold_during_log_run(5));
  // Another run follows: the ids stay held through it.
  scheduler_.end_log_run(true);
  EXPECT_EQ(scheduler_.take_due_stored(10), std::vector<std::int64_t>{});
  EXPECT_FALSE(scheduler_.hold_during_log_run(7));
  scheduler_.begin_log_run();
  scheduler_.end_log_run(false);
  EXPECT_EQ(scheduler_.take_due_stored(10), (std::vector<std::int64_t>{5, 6}));
  // The runner's wait ends at once for them.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(scheduler_.wait_for_task(std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  scheduler_.begin_log_run();
  scheduler_.end_log_run(false);
  EXPECT_EQ(scheduler_.take_due_stored(10), std::vector<std::int64_t>{});
}

// Jobs on the worker threads ask for the same task at once (each index edit asks for the commit):
// one row stands for it, and every caller is given that row.
TEST_F(SchedulerTest, MaybeScheduleFromManyThreadsAtOnceStoresTheJobOnce) {
  constexpr int kThreads = 8;
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    exec("DELETE FROM tasks");
    std::atomic<int> waiting{kThreads};
    std::vector<std::int64_t> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // All start together, so the look-ups and inserts meet.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        auto id = scheduler_.maybe_schedule(Job{job::IndexCommit{}}.priority(1));
        ids[t] = id ? *id : -1;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "1");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), ids[0]), kThreads);
    if (HasFailure()) return;
  }
}

TEST_F(SchedulerTest, RescheduleRefillsAStoredTaskAndKeepsItsHistory) {
  auto missing = scheduler_.reschedule(12345, Job{job::Sync{}}.run());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  models::Task failed = stored(Job{job::FetchFile{1}}, 4, TaskStatus::Failed);
  ASSERT_TRUE(db().update_task(failed.id,
                               models::TaskFailed{TaskStatus::Failed, 4, "boom", failed.run_at}));
  auto done = scheduler_.reschedule(failed.id, Job{job::FetchFile{2}}.run());
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{failed.id});
  const auto after = row(failed.id);
  EXPECT_EQ(after->status, TaskStatus::Init);
  EXPECT_EQ(after->run_count, 4);
  EXPECT_EQ(after->message, "boom");
  EXPECT_EQ(after->priority, 0);
  EXPECT_EQ(after->data, R"({"pin_id":"2","type":"fetch_file"})");
  EXPECT_EQ(after->created_at, failed.created_at);

  // With a delay the refilled task waits for its time.
  ASSERT_TRUE(scheduler_.reschedule(failed.id, Job{job::FetchFile{2}}.delay(Delay::seconds(30))));
  EXPECT_TRUE(drain_queue().empty());
  EXPECT_NEAR(from_now(row(failed.id)->run_at), 30, 1);
}

TEST_F(SchedulerTest, TransientTasksLiveInMemoryAndAreAlwaysQueued) {
  auto plain = scheduler_.schedule_transient(Job{job::ProcessLogs{}}.priority(5));
  auto delayed = scheduler_.schedule_transient(Job{job::Sync{}}.delay(Delay::seconds(60)));
  ASSERT_TRUE(plain && delayed);
  EXPECT_EQ(drain_queue(), (std::vector<std::int64_t>{*plain, *delayed}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(scheduler_.transient_task_count(), 2u);
  EXPECT_EQ(scheduler_.get_transient_task(*plain)->priority, 0);
  EXPECT_EQ(scheduler_.get_transient_task(*delayed)->priority, 1);

  // Copies: changing one leaves the held task as it was.
  auto copy = scheduler_.get_transient_task(*plain);
  copy->run_count = 99;
  EXPECT_EQ(scheduler_.get_transient_task(*plain)->run_count, 0);

  EXPECT_EQ(scheduler_.delete_transient_task(424242), std::nullopt);
  EXPECT_EQ(scheduler_.delete_transient_task(*plain)->name, "process_logs");
  EXPECT_EQ(scheduler_.get_transient_task(*plain), std::nullopt);
  EXPECT_EQ(scheduler_.transient_task_count(), 1u);
}

// A job asked for again while its transient task is held (queued, running) is answered by that
// task; once it is done with, the next ask makes a new one. Other transient runs are not joined.
TEST_F(SchedulerTest, ATransientTaskMadeOnceAnswersEveryAskWhileItIsHeld) {
  const Job job{job::SyncAuth{}};
  auto first = scheduler_.schedule_transient_once(job.run());
  ASSERT_TRUE(first);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scheduler_.schedule_transient_once(job.run()), *first);
  auto other = scheduler_.schedule_transient_once(Job{job::Sync{}}.run());
  auto plain = scheduler_.schedule_transient(job.run());
  ASSERT_TRUE(other && plain);
  EXPECT_NE(*other, *first);
  EXPECT_NE(*plain, *first);
  EXPECT_EQ(drain_queue(), (std::vector<std::int64_t>{*first, *other, *plain}));
  EXPECT_EQ(scheduler_.transient_task_count(), 3u);

  ASSERT_TRUE(scheduler_.delete_transient_task(*first));
  auto next = scheduler_.schedule_transient_once(job.run());
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *first);
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{*next});
  // The plain run of the same job, deleted, leaves the one made once in place.
  ASSERT_TRUE(scheduler_.delete_transient_task(*plain));
  EXPECT_EQ(scheduler_.schedule_transient_once(job.run()), *next);
}

// A stored task's retry is handed out at its time whatever the queue holds, and ends a wait on an
// empty queue then, without counting as an interruption (which brings the idle pass forward).
TEST_F(SchedulerTest, ARetryComesDueAtItsTimeWhateverTheQueueHolds) {
  scheduler_.due_after(41, Delay{0, 300'000'000});
  scheduler_.push(6);
  EXPECT_FALSE(scheduler_.has_due_stored());
  EXPECT_EQ(scheduler_.wait_for_work(std::chrono::seconds(20)), Scheduler::Woke::Queued);
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{6});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scheduler_.wait_for_work(std::chrono::seconds(20)), Scheduler::Woke::Quiet);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(scheduler_.has_due_stored());
  EXPECT_EQ(scheduler_.take_due_stored(10), std::vector<std::int64_t>{41});
  scheduler_.interrupt();
  EXPECT_EQ(scheduler_.wait_for_work(std::chrono::seconds(20)), Scheduler::Woke::Interrupted);
}

TEST_F(SchedulerTest, NextTaskWaitsOnceForAPushOrTheTimeout) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scheduler_.next_task(milliseconds(300)), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(290));

  std::thread pusher([&] {
    std::this_thread::sleep_for(milliseconds(50));
    scheduler_.push(77);
  });
  EXPECT_EQ(scheduler_.next_task(std::chrono::seconds(20)), 77);
  pusher.join();
}

TEST_F(SchedulerTest, ALaterPushComesOutOnceItIsDue) {
  scheduler_.push_after(5, Delay{0, 300'000'000});
  scheduler_.push(6);
  EXPECT_EQ(drain_queue(), std::vector<std::int64_t>{6});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(scheduler_.next_task(std::chrono::seconds(20)), 5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
}

// The lookup by key walks the key index, however many tasks are stored.
TEST_F(SchedulerTest, MaybeScheduleLooksTheKeyUpThroughItsIndex) {
  std::vector<std::string> statements;
  {
    tuvel_library::testing::StatementLog log(db());
    ASSERT_TRUE(scheduler_.maybe_schedule(Job{job::Sync{}}.run()));
    statements = log.statements();
  }
  const auto lookup = std::ranges::find_if(
      statements, [](const std::string& sql) { return sql.find("`key` = ?") != sql.npos; });
  ASSERT_NE(lookup, statements.end()) << ::testing::PrintToString(statements);
  std::string sql = *lookup;  // the markers given values, as the plan does not depend on them
  for (auto at = sql.find('?'); at != sql.npos; at = sql.find('?')) sql.replace(at, 1, "1");
  const auto plan = rows("EXPLAIN QUERY PLAN " + sql);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_EQ(plan[0].size(), 4u) << plan[0][0];
  EXPECT_EQ(plan[0][3], "SEARCH tasks USING INDEX idx_tasks_key (key=?)");
}

TEST_F(SchedulerTest, GetTaskFindsTheStoredTaskOfAJob) {
  auto id = scheduler_.schedule(Job{job::ClearMasters{2}}.priority(3));
  ASSERT_TRUE(id);
  auto found = scheduler_.get_task(Job{job::ClearMasters{2}});
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->id, *id);
  EXPECT_EQ(*scheduler_.get_task(Job{job::ClearMasters{3}}), std::nullopt);
  ASSERT_TRUE(scheduler_.delete_task(*id));
  EXPECT_EQ(row(*id), std::nullopt);
}

}  // namespace
}  // namespace tuvel_library::jobs
