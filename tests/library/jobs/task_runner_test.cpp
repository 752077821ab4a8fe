// The task runner on a real library database: how each outcome of a job is recorded, the retry
// limits and back-off, transient tasks, the idle pass, and the runner's threads.

#include "library/jobs/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "fakes/failing_vfs.h"
#include "library/jobs/jobs_db.h"

namespace tuvel_library::jobs {
namespace {

using models::Task;
using models::TaskStatus;
using std::chrono::milliseconds;

const JobError kRunnerError{JobError::Download{"http://img.example/a.jpg", "timeout"}};

RunSettings runner_answering(JobResult result) {
  return RunSettings{.run_job = [result](JobContext&) { return result; }};
}

RunSettings panicking() {
  return RunSettings{.run_job = [](JobContext&) -> JobResult { tuvel_base::panic("boom"); }};
}

// Waits up to `limit` (ten seconds unless told) for `done`.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

class TaskRunnerTest : public testing::JobsDb {
 protected:
  // `n` due fetch_file tasks for the idle pass, stored in one transaction.
  bool store_backlog(int n) {
    std::vector<Scheduler::Planned> backlog;
    for (int i = 0; i < n; ++i) backlog.push_back({Job{job::FetchFile{i}}.priority(5)});
    return scheduler_
        .schedule_together(
            backlog, [](store::Connection&) -> std::expected<void, error::Error> { return {}; })
        .has_value();
  }
};

TEST_F(TaskRunnerTest, EachOutcomeOfAStoredTaskIsRecordedInItsRow) {
  struct Case {
    std::string name;
    std::int32_t run_count;
    RunSettings settings;
    bool deleted;
    TaskStatus status = TaskStatus::Init;
    std::int32_t new_count = 0;
    std::optional<std::string> message = std::nullopt;
    std::int64_t due_in = 0;     // seconds from now
    bool still_running = false;  // the running mark stays
  };
  const error::Error io = std::error_code(ENOSPC, std::generic_category());
  const error::Error other = error::Error::sync("no such board");
  const Case cases[] = {
      {"done", 0, runner_answering(JobOutcome{JobOutcome::Done{}}), true},
      {"failed", 0, runner_answering(JobOutcome{JobOutcome::Failed{kRunnerError}}), false, TaskStatus::Failed, 1,
       kRunnerError.to_text(), 1},
      {"failed before the limit", 9, runner_answering(JobOutcome{JobOutcome::Failed{kRunnerError}}), false,
       TaskStatus::Failed, 10, kRunnerError.to_text(), 19},
      {"failed at the limit", 10, runner_answering(JobOutcome{JobOutcome::Failed{kRunnerError}}), true},
      // A file error keeps the system's words; other errors their display text.
      {"error", 2, runner_answering(std::unexpected(io)), false, TaskStatus::Failed, 3,
       "No space left on device", 5},
      {"other error", 0, runner_answering(std::unexpected(other)), false, TaskStatus::Failed, 1,
       "Sync error: no such board", 1},
      {"error at the limit", 10, runner_answering(std::unexpected(io)), true},
      {"retry", 12, runner_answering(JobOutcome{JobOutcome::Retry{30}}), false, TaskStatus::Failed, 13,
       "retry", 30},
      {"suspended", 4, runner_answering(JobOutcome{JobOutcome::Suspended{kRunnerError}}), false,
       TaskStatus::Suspended, 5, kRunnerError.to_text(), 0},
      {"panic", 4, panicking(), false, TaskStatus::Failed, 5, "worker panic", 9},
      {"panic at the limit", 5, panicking(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Task task = stored(Job{job::FetchFile{1}}, c.run_count);
    if (c.name.starts_with("panic")) {
      EXPECT_THROW(run_task(context_, task.id, c.settings), tuvel_base::Panic);
    } else {
      run_task(context_, task.id, c.settings);
    }
    EXPECT_EQ(context_.is_running(task.id), c.still_running);
    const auto after = row(task.id);
    ASSERT_EQ(!after, c.deleted);
    if (c.deleted) continue;
    EXPECT_EQ(after->status, c.status);
    EXPECT_EQ(after->run_count, c.new_count);
    EXPECT_EQ(after->message, c.message);
    EXPECT_NEAR(from_now(after->run_at), c.due_in, 1);
    EXPECT_EQ(after->data, task.data);
  }
}

TEST_F(TaskRunnerTest, DetachedAndDeferredLeaveTheRow) {
  const Task detached = stored(Job{job::FetchFile{1}}, 3);
  run_task(context_, detached.id, runner_answering(JobOutcome{JobOutcome::Detached{}}));
  EXPECT_EQ(row(detached.id), detached);
  EXPECT_TRUE(context_.is_running(detached.id));  // the worker process's launcher clears it

  const Task deferred = stored(Job{job::FetchFile{2}}, 3);
  run_task(context_, deferred.id, runner_answering(JobOutcome{JobOutcome::Deferred{}}));
  EXPECT_EQ(row(deferred.id), deferred);
  EXPECT_FALSE(context_.is_running(deferred.id));
}

TEST_F(TaskRunnerTest, ATaskThatKeepsFailingBacksOffAndIsGivenUpAfterElevenRuns) {
  const error::Error io = std::error_code(EIO, std::generic_category());
  const Task task = stored(Job{job::FetchFile{1}});
  int runs = 0;
  const RunSettings failing{.run_job = [&](JobContext& c) -> JobResult {
    EXPECT_EQ(c.current_task().id, task.id);
    ++runs;
    return std::unexpected(io);
  }};
  for (int i = 0; i < 3; ++i) run_task(context_, task.id, failing);
  const auto third = row(task.id);
  EXPECT_EQ(third->status, TaskStatus::Failed);
  EXPECT_EQ(third->run_count, 3);
  EXPECT_EQ(third->message, "Input/output error");
  EXPECT_NEAR(from_now(third->run_at), 5, 1);

  while (row(task.id) && runs < 20) run_task(context_, task.id, failing);
  EXPECT_EQ(runs, 11);
}

TEST_F(TaskRunnerTest, ARowThatIsGoneIsNotRun) {
  int runs = 0;
  run_task(context_, 4242, RunSettings{.run_job = [&](JobContext&) -> JobResult {
             ++runs;
             return JobOutcome{JobOutcome::Done{}};
           }});
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(context_.is_running(4242));
}

// Two runs of one task that meet are never both under way: the second finds it running and
// leaves it alone.
TEST_F(TaskRunnerTest, ATaskThatIsRunningIsNotStartedAgain) {
  for (bool transient : {false, true}) {
    SCOPED_TRACE(transient ? "transient" : "stored");
    const std::int64_t id = transient ? *scheduler_.schedule_transient(Job{job::Sync{}}.run())
                                      : stored(Job{job::Sync{}}).id;
    std::mutex m;
    std::condition_variable cv;
    bool started = false;
    bool released = false;
    std::atomic<int> runs = 0;
    const RunSettings blocking{.run_job = [&](JobContext&) -> JobResult {
      if (++runs == 1) {
        std::unique_lock lock(m);
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      }
      return JobOutcome{JobOutcome::Done{}};
    }};
    std::thread first([&] { run_task(*context_.clone(), id, blocking); });
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return started; });
    }
    run_task(*context_.clone(), id, blocking);
    {
      std::lock_guard lock(m);
      released = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(context_.is_running(id));
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);
}

TEST_F(TaskRunnerTest, TransientTasksAreDroppedAfterTheirRunUnlessTheyAskToRunAgain) {
  const error::Error io = std::error_code(EIO, std::generic_category());
  const std::pair<RunSettings, bool> cases[] = {
      {runner_answering(JobOutcome{JobOutcome::Done{}}), false},
      {runner_answering(JobOutcome{JobOutcome::Failed{kRunnerError}}), false},
      {runner_answering(JobOutcome{JobOutcome::Suspended{kRunnerError}}), false},
      {runner_answering(std::unexpected(io)), false},
      {runner_answering(JobOutcome{JobOutcome::Detached{}}), true},
  };
  for (const auto& [settings, kept] : cases) {
    auto id = scheduler_.schedule_transient(Job{job::ProcessLogs{}}.run());
    ASSERT_TRUE(id);
    drain_queue();
    run_task(context_, *id, settings);
    EXPECT_EQ(scheduler_.get_transient_task(*id).has_value(), kept);
    EXPECT_FALSE(context_.is_running(*id));
    EXPECT_TRUE(drain_queue().empty());
  }
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");

  auto id = scheduler_.schedule_transient(Job{job::ProcessLogs{}}.run());
  drain_queue();
  EXPECT_THROW(run_task(context_, *id, panicking()), tuvel_base::Panic);
  EXPECT_EQ(scheduler_.get_transient_task(*id), std::nullopt);
  EXPECT_FALSE(context_.is_running(*id));
}

// Retry and Deferred keep a transient task and queue it again once its time has come, instead of
// leaving it in memory for ever.
TEST_F(TaskRunnerTest, ATransientTaskThatAsksToWaitRunsAgainLater) {
  const std::pair<JobOutcome, Delay> cases[] = {
      {JobOutcome{JobOutcome::Retry{1}}, Delay{}},
      {JobOutcome{JobOutcome::Deferred{}}, Delay{0, 200'000'000}},
  };
  for (const auto& [outcome, deferred_delay] : cases) {
    auto id = scheduler_.schedule_transient(Job{job::Sync{}}.run());
    drain_queue();
    RunSettings settings = runner_answering(outcome);
    settings.deferred_delay = deferred_delay;
    const auto start = std::chrono::steady_clock::now();
    run_task(context_, *id, settings);
    ASSERT_TRUE(scheduler_.get_transient_task(*id));
    EXPECT_TRUE(drain_queue().empty());
    EXPECT_EQ(scheduler_.next_task(std::chrono::seconds(5)), *id);
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
    run_task(context_, *id, runner_answering(JobOutcome{JobOutcome::Done{}}));
    EXPECT_EQ(scheduler_.get_transient_task(*id), std::nullopt);
  }
}

TEST_F(TaskRunnerTest, IdlePassesPageThePendingTasksAndThenRetryTheFailedOnes) {
  std::vector<std::int64_t> pending;
  for (int i = 0; i < 250; ++i) pending.push_back(stored(Job{job::FetchFile{i}}).id);
  const Task due_failed = stored(Job{job::FetchFile{1000}}, 1, TaskStatus::Failed);
  const Task later_failed = stored(Job{job::FetchFile{1001}}, 1, TaskStatus::Failed);
  exec("UPDATE tasks SET run_at = '2999-01-01 00:00:00' WHERE id = " +
       std::to_string(later_failed.id));
  const Task suspended = stored(Job{job::FetchFile{1002}}, 1, TaskStatus::Suspended);
  const std::int64_t future =
      *scheduler_.schedule(Job{job::FetchFile{1003}}.delay(Delay::seconds(3600)));

  std::vector<std::int64_t> submitted;
  const auto submit = [&](std::int64_t id) {
    submitted.push_back(id);
    return true;
  };

  IdleWork pass = run_idle_work(context_, submit, 0);
  EXPECT_EQ(submitted, std::vector<std::int64_t>(pending.begin(), pending.begin() + 100));
  EXPECT_EQ(pass.timeout, milliseconds(500));
  EXPECT_EQ(pass.last_id, pending[99]);
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);

  submitted.clear();
  pass = run_idle_work(context_, submit, pass.last_id);
  EXPECT_EQ(submitted, std::vector<std::int64_t>(pending.begin() + 100, pending.begin() + 200));
  EXPECT_EQ(pass.timeout, milliseconds(500));
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);

  // The last, short page (the delayed task is on it but not due), then the change-log job and the
  // due failed task; the suspended one is never offered.
  submitted.clear();
  pass = run_idle_work(context_, submit, pass.last_id);
  std::vector<std::int64_t> expected(pending.begin() + 200, pending.end());
  expected.push_back(due_failed.id);
  EXPECT_EQ(submitted, expected);
  EXPECT_EQ(pass.timeout, std::chrono::seconds(10));
  EXPECT_EQ(pass.last_id, future);
  ASSERT_EQ(scheduler_.transient_task_count(), 1u);
  const auto queued = drain_queue();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(scheduler_.get_transient_task(queued[0])->data, R"({"type":"process_logs"})");

  // After an empty page the next pass starts again from the lowest id.
  submitted.clear();
  pass = run_idle_work(context_, submit, pass.last_id);
  EXPECT_EQ(pass.last_id, 0);
  EXPECT_EQ(submitted, std::vector<std::int64_t>{due_failed.id});
  (void)suspended;
}

TEST_F(TaskRunnerTest, IdlePassesSkipRunningTasksAndOfferNothingWhileTasksArePaused) {
  const Task a = stored(Job{job::FetchFile{1}});
  const Task b = stored(Job{job::FetchFile{2}});
  std::vector<std::int64_t> submitted;
  const auto submit = [&](std::int64_t id) {
    submitted.push_back(id);
    return true;
  };

  ASSERT_TRUE(context_.add_running_job(a.id));
  run_idle_work(context_, submit, 0);
  EXPECT_EQ(submitted, std::vector<std::int64_t>{b.id});

  // A task the pool holds already (its submission answers false) takes none of the room.
  submitted.clear();
  ASSERT_TRUE(context_.remove_running_job(a.id));
  const auto pooled_a = [&](std::int64_t id) {
    submitted.push_back(id);
    return id != a.id;
  };
  run_idle_work(context_, pooled_a, 0, 1);
  EXPECT_EQ(submitted, (std::vector<std::int64_t>{a.id, b.id}));

  submitted.clear();
  context_.pause_tasks();
  run_idle_work(context_, submit, 0);
  EXPECT_TRUE(submitted.empty());
}

// A backlog of stored tasks goes to the pool only as fast as the pool takes it, so a job queued
// meanwhile (the change-log job an edit asks for) runs long before the backlog is worked through.
TEST_F(TaskRunnerTest, AJobQueuedWhileABacklogIsWorkedThroughRunsAheadOfIt) {
  constexpr int kBacklog = 300;
  ASSERT_TRUE(store_backlog(kBacklog));

  std::atomic<int> backlog_done = 0;
  std::atomic<int> done_before_logs = -1;
  std::atomic<bool> edited = false;
  TaskRunner runner(
      context_,
      TaskRunner::Options{
          .threads = 3, .run = {.run_job = [&](JobContext& c) -> JobResult {
                          if (c.current_task().name == "process_logs") {
                            int unset = -1;
                            done_before_logs.compare_exchange_strong(unset, backlog_done.load());
                          } else {
                            // An edit arrives while the backlog is being worked through.
                            if (!edited.exchange(true)) {
                              (void)c.scheduler().schedule_transient(Job{job::ProcessLogs{}}.run());
                            }
                            ++backlog_done;
                          }
                          return JobOutcome{JobOutcome::Done{}};
                        }}});
  // The backlog was stored before the runner started: its first idle pass comes at once.
  ASSERT_TRUE(eventually([&] { return done_before_logs >= 0; }, std::chrono::seconds(60)));
  EXPECT_LT(done_before_logs, kBacklog / 6);
  EXPECT_TRUE(eventually([&] { return backlog_done == kBacklog; }, std::chrono::seconds(60)));
}

// A follow-up that a running job stores for the idle pass (priority above 0) starts at once,
// however it is stored, not at the runner's next look at the tasks table, which is an hour away
// here; one stored with a delay still waits for its time.
TEST_F(TaskRunnerTest, AFollowUpStoredForTheIdlePassStartsWithoutWaitingForTheNextLook) {
  const Task suspended = stored(Job{job::FetchThumb{4}}, 1, TaskStatus::Suspended);
  using Store = std::function<bool(const Scheduler&, const Job&)>;
  const std::pair<std::string, Store> ways[] = {
      {"schedule",
       [](const Scheduler& s, const Job& j) { return s.schedule(j.priority(3)).has_value(); }},
      {"maybe_schedule", [](const Scheduler& s,
                            const Job& j) { return s.maybe_schedule(j.priority(3)).has_value(); }},
      {"schedule_together",
       [](const Scheduler& s, const Job& j) {
         const Scheduler::Planned planned[] = {{j.priority(4), true}};
         return s
             .schedule_together(
                 planned,
                 [](store::Connection&) -> std::expected<void, error::Error> { return {}; })
             .has_value();
       }},
      {"reschedule",
       [&](const Scheduler& s, const Job& j) {
         return s.reschedule(suspended.id, j.priority(2)).value_or(false);
       }},
  };
  std::int64_t n = 0;
  for (const auto& [name, store] : ways) {
    SCOPED_TRACE(name);
    const Job follow_up{job::FetchThumb{++n}};
    std::atomic<bool> follow_up_ran = false, delayed_ran = false, stored_ok = false;
    TaskRunner runner(
        context_, TaskRunner::Options{.threads = 3,
                                      .run = {.run_job = [&](JobContext& c) -> JobResult {
                                        const std::string& kind = c.current_task().name;
                                        if (kind == "sync") {
                                          stored_ok = store(c.scheduler(), follow_up);
                                          (void)c.scheduler().schedule(
                                              Job{job::FetchFile{n}}.delay(Delay::seconds(3600)));
                                        } else if (kind == "fetch_thumb") {
                                          follow_up_ran = true;
                                        } else if (kind == "fetch_file") {
                                          delayed_ran = true;
                                        }
                                        return JobOutcome{JobOutcome::Done{}};
                                      }},
                                      .idle_interval = std::chrono::hours(1)});
    ASSERT_TRUE(scheduler_.schedule_transient(Job{job::Sync{}}.run()));
    EXPECT_TRUE(eventually([&] { return follow_up_ran.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(stored_ok);
    EXPECT_FALSE(delayed_ran);
  }
}

// A queue that never empties (a sync queued every few milliseconds, as a server pushing all the
// time does) holds back neither a failed task's retry, which starts at its back-off's time, nor
// the idle pass, which keeps its interval: it finds the tasks stored for it that nobody noted and
// queues the change-log job.
TEST_F(TaskRunnerTest, RetriesAndTheIdlePassKeepTheirTimeWhileTheQueueIsNeverEmpty) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds idle_interval;
    bool failing_first;  // the task fails once and must come back through its retry
  };
  const Case cases[] = {
      {"a retry, with the idle pass an hour away", std::chrono::hours(1), true},
      {"the idle pass", milliseconds(300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks");
    std::atomic<int> runs = 0, logs = 0;
    std::atomic<bool> flooding = true;
    TaskRunner runner(context_,
                      TaskRunner::Options{.threads = 3,
                                          .run = {.run_job = [&](JobContext& j) -> JobResult {
                                            const std::string& name = j.current_task().name;
                                            if (name == "process_logs") ++logs;
                                            if (name != "fetch_file") {
                                              return JobOutcome{JobOutcome::Done{}};
                                            }
                                            if (++runs == 1 && c.failing_first) {
                                              return JobOutcome{JobOutcome::Failed{kRunnerError}};
                                            }
                                            return JobOutcome{JobOutcome::Done{}};
                                          }},
                                          .idle_interval = c.idle_interval});
    std::thread flood([&] {
      while (flooding) {
        (void)scheduler_.schedule_transient(Job{job::Sync{}}.run());
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    if (c.failing_first) {
      ASSERT_TRUE(scheduler_.schedule(Job{job::FetchFile{1}}.run()));
      // The first run fails; the retry is due a second later.
      EXPECT_TRUE(eventually([&] { return runs >= 2; }, std::chrono::seconds(20)));
    } else {
      // Stored behind the scheduler's back: only the idle pass finds it.
      auto task = scheduler_.new_task(Job{job::FetchFile{2}}.priority(4));
      ASSERT_TRUE(task && db().create_task(*task));
      EXPECT_TRUE(eventually([&] { return runs >= 1 && logs >= 1; }, std::chrono::seconds(20)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(eventually([&] { return value("SELECT COUNT(*) FROM tasks") == "0"; }));
    flooding = false;
    flood.join();
  }
}

// A board's count and covers that come due while the change log is worked through wait for the
// run to end, whichever way the runner finds them (the ask's note or the idle pass); other tasks
// of the idle pass start meanwhile.
TEST_F(TaskRunnerTest, ABoardRecountDueDuringAChangeLogRunStartsWhenTheRunEnds) {
  std::mutex mutex;
  std::vector<std::string> ran;
  const auto ran_now = [&] {
    std::lock_guard lock(mutex);
    return ran;
  };
  scheduler_.begin_log_run();
  const Task waiting = stored(Job{job::UpdateBoardCovers{7}}, 0);
  TaskRunner runner(context_,
                    TaskRunner::Options{.threads = 3,
                                        .run = {.run_job = [&](JobContext& c) -> JobResult {
                                          // Each idle pass queues the change-log job too.
                                          const std::string& name = c.current_task().name;
                                          std::lock_guard lock(mutex);
                                          if (name != "process_logs") ran.push_back(name);
                                          return JobOutcome{JobOutcome::Done{}};
                                        }},
                                        .idle_interval = std::chrono::milliseconds(50)});
  ASSERT_TRUE(scheduler_.schedule(Job{job::UpdateBoardPinCount{7}}.priority(4)));
  ASSERT_TRUE(scheduler_.schedule(Job{job::FetchThumb{1}}.priority(4)));
  EXPECT_TRUE(eventually([&] { return !ran_now().empty(); }));
  // Idle passes come and go meanwhile.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(ran_now(), std::vector<std::string>{"fetch_thumb"});
  EXPECT_TRUE(row(waiting.id));

  scheduler_.end_log_run(false);
  EXPECT_TRUE(eventually([&] { return ran_now().size() == 3; }));
  std::vector<std::string> all = ran_now();
  std::ranges::sort(all);
  EXPECT_EQ(all, (std::vector<std::string>{"fetch_thumb", "update_board_covers",
                                           "update_board_pin_count"}));
}

// A task stored for later and asked for again while the idle pass is pages past its id in a long
// backlog starts at once, not when the pass comes round again (an hour away here): whether the ask
// brings it forward or it came due meanwhile.
TEST_F(TaskRunnerTest, ATaskAskedForBehindThePassOverABacklogStartsAtOnce) {
  const Job later{job::FetchThumb{1}};
  using Ask = std::function<void(JobContext&, std::int64_t)>;
  const std::pair<std::string, Ask> asks[] = {
      {"brought forward",
       [&](JobContext& c, std::int64_t) { (void)c.scheduler().maybe_schedule(later.priority(1)); }},
      {"come due",
       [&](JobContext& c, std::int64_t id) {
         exec("UPDATE tasks SET run_at = '2000-01-01 00:00:00' WHERE id = " + std::to_string(id));
         (void)c.scheduler().maybe_schedule(later.delay(Delay::seconds(3600)));
       }},
  };
  for (const auto& [name, ask] : asks) {
    SCOPED_TRACE(name);
    auto first = scheduler_.schedule(later.delay(Delay::seconds(3600)));
    ASSERT_TRUE(first);
    constexpr int kBacklog = 400;
    ASSERT_TRUE(store_backlog(kBacklog));

    std::atomic<int> backlog_done = 0;
    std::atomic<bool> asked = false, later_ran = false;
    TaskRunner runner(context_,
                      TaskRunner::Options{.threads = 3,
                                          .run = {.run_job = [&](JobContext& c) -> JobResult {
                                            const std::string& kind = c.current_task().name;
                                            if (kind == "fetch_thumb") {
                                              later_ran = true;
                                            } else if (kind == "fetch_file" &&
                                                       ++backlog_done == kBacklog * 3 / 5 &&
                                                       !asked.exchange(true)) {
                                              ask(c, *first);
                                            }
                                            return JobOutcome{JobOutcome::Done{}};
                                          }},
                                          .idle_interval = std::chrono::hours(1)});
    ASSERT_TRUE(eventually([&] { return asked.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return later_ran.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return backlog_done == kBacklog; }, std::chrono::seconds(60)));
  }
}

// A new task for the idle pass (an edit's index commit) that a job stores while the pass works
// through a backlog left by an earlier run starts at once, not when the pass reaches its id at the
// end of the table.
TEST_F(TaskRunnerTest, ANewTaskStoredWhileThePassWorksThroughABacklogStartsAtOnce) {
  constexpr int kBacklog = 400;
  {
    // Stored before this runner's scheduler knew of them, as a previous run leaves them.
    const Scheduler earlier(db());
    std::vector<Scheduler::Planned> backlog;
    for (int i = 0; i < kBacklog; ++i) backlog.push_back({Job{job::FetchFile{i}}.priority(5)});
    ASSERT_TRUE(earlier.schedule_together(
        backlog, [](store::Connection&) -> std::expected<void, error::Error> { return {}; }));
  }
  std::atomic<int> backlog_done = 0;
  std::atomic<int> done_before_commit = -1;
  std::atomic<bool> asked = false;
  // The first pass comes at once, as at a start.
  scheduler_.interrupt();
  TaskRunner runner(context_,
                    TaskRunner::Options{.threads = 3,
                                        .run = {.run_job = [&](JobContext& c) -> JobResult {
                                          const std::string& kind = c.current_task().name;
                                          if (kind == "index_commit") {
                                            done_before_commit = backlog_done.load();
                                          } else if (kind == "fetch_file" &&
                                                     ++backlog_done == kBacklog / 8 &&
                                                     !asked.exchange(true)) {
                                            (void)c.scheduler().maybe_schedule(
                                                Job{job::IndexCommit{}}.priority(1));
                                          }
                                          return JobOutcome{JobOutcome::Done{}};
                                        }},
                                        .idle_interval = std::chrono::hours(1)});
  ASSERT_TRUE(eventually([&] { return done_before_commit >= 0; }, std::chrono::seconds(60)));
  EXPECT_LT(done_before_commit, kBacklog / 2);
  EXPECT_TRUE(eventually([&] { return backlog_done == kBacklog; }, std::chrono::seconds(60)));
}

// A long job learns that its runner stops, so that it can end early instead of holding up "quit".
TEST_F(TaskRunnerTest, AStoppingRunnerTellsItsRunningJobs) {
  std::atomic<bool> started = false, saw_stop = false;
  {
    TaskRunner runner(
        context_, TaskRunner::Options{.threads = 1,
                                      .run = {.run_job = [&](JobContext& c) -> JobResult {
                                        started = true;
                                        saw_stop = eventually([&] { return c.stop_requested(); },
                                                              std::chrono::seconds(60));
                                        return JobOutcome{JobOutcome::Done{}};
                                      }}});
    ASSERT_TRUE(scheduler_.schedule_transient(Job{job::Sync{}}.run()));
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_FALSE(context_.stop_requested());
  }
  EXPECT_TRUE(saw_stop);
}

// The deletion of a task whose job is done does not wait for the disk (every sync of the library
// fails, and the row still goes): lost to a power cut, the job runs again, as every job that
// leaves its deletion to the runner may. The record of a failure still waits for it.
TEST_F(TaskRunnerTest, OnlyTheDeletionOfADoneTaskSkipsTheDisk) {
  tuvel_test::FailingVfs::install();
  // The library again, through the file layer, and syncing as it does after its first import.
  auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                  {.key_dir = dir_ / "config"});
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->enable_triggers());
  Scheduler scheduler(*db);
  JobContext context(JobContext::Handles{*db, scheduler, nullptr, false});
  const Task done = stored(Job{job::FetchFile{1}});
  const Task failed = stored(Job{job::FetchFile{2}});
  // A log started afresh (after a checkpoint) waits for the disk at its first write, whatever the
  // commit: that start is made here.
  ASSERT_TRUE(db->write_json("config.offline.settings", "false"));
  tuvel_test::ScopedVfsFault no_sync(
      {.call = tuvel_test::VfsFault::Call::Sync, .file = "tuvel.db", .code = SQLITE_IOERR_FSYNC});
  run_task(context, done.id, runner_answering(JobOutcome{JobOutcome::Done{}}));
  EXPECT_EQ(row(done.id), std::nullopt);
  EXPECT_EQ(tuvel_test::FailingVfs::failures(), 0);
  run_task(context, failed.id, runner_answering(JobOutcome{JobOutcome::Failed{kRunnerError}}));
  EXPECT_GT(tuvel_test::FailingVfs::failures(), 0);
}

TEST(TaskRunnerPool, SizeFollowsTheProcessors) {
  const std::tuple<unsigned, bool, std::size_t> cases[] = {
      {8, false, 8}, {8, true, 4}, {4, false, 4}, {4, true, 3},
      {2, false, 3}, {2, true, 3}, {1, false, 3}, {16, true, 8},
  };
  for (const auto& [processors, worker, size] : cases) {
    EXPECT_EQ(pool_size(processors, worker), size) << processors << (worker ? " worker" : "");
  }
}

TEST_F(TaskRunnerTest, TheRunnerRunsQueuedTasksAndOutlivesAPanic) {
  std::atomic<int> done = 0;
  TaskRunner runner(context_, TaskRunner::Options{
                                  .threads = 1, .run = {.run_job = [&](JobContext& c) -> JobResult {
                                                  if (c.current_task().name == "sync") {
                                                    tuvel_base::panic("boom");
                                                  }
                                                  ++done;
                                                  return JobOutcome{JobOutcome::Done{}};
                                                }}});
  auto crash = scheduler_.schedule(Job{job::Sync{}}.run());
  auto a = scheduler_.schedule(Job{job::FetchFile{1}}.run());
  auto b = scheduler_.schedule_transient(Job{job::FetchFile{2}}.run());
  ASSERT_TRUE(crash && a && b);
  ASSERT_TRUE(eventually([&] { return done == 2; }));
  EXPECT_EQ(row(*a), std::nullopt);
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);
  ASSERT_TRUE(eventually([&] { return row(*crash) && row(*crash)->run_count == 1; }));
  EXPECT_EQ(row(*crash)->message, "worker panic");
}

// Retry(0) comes due at once: its id must not meet the running mark of the run that asked.
TEST_F(TaskRunnerTest, TheRunnerRunsATransientTaskAgainThatAskedToRetry) {
  std::atomic<int> runs = 0;
  TaskRunner runner(context_, TaskRunner::Options{.run = {.run_job = [&](JobContext&) -> JobResult {
                                                    if (++runs == 1)
                                                      return JobOutcome{JobOutcome::Retry{0}};
                                                    return JobOutcome{JobOutcome::Done{}};
                                                  }}});
  ASSERT_TRUE(scheduler_.schedule_transient(Job{job::Sync{}}.run()));
  ASSERT_TRUE(eventually([&] { return scheduler_.transient_task_count() == 0; }));
  EXPECT_EQ(runs, 2);
}

TEST_F(TaskRunnerTest, AQueuedIdWhoseTaskIsRunningIsDropped) {
  std::atomic<int> runs = 0;
  std::atomic<int> others = 0;
  const Task busy = stored(Job{job::FetchFile{1}});
  ASSERT_TRUE(context_.add_running_job(busy.id));
  TaskRunner runner(
      context_,
      TaskRunner::Options{.threads = 1, .run = {.run_job = [&](JobContext& c) -> JobResult {
                                          // The idle pass's change-log job aside.
                                          if (c.current_task().name == "fetch_file") {
                                            ++(c.current_task().id == busy.id ? runs : others);
                                          }
                                          return JobOutcome{JobOutcome::Done{}};
                                        }}});
  scheduler_.push(busy.id);
  ASSERT_TRUE(scheduler_.schedule(Job{job::FetchFile{2}}.run()));
  ASSERT_TRUE(eventually([&] { return others == 1; }));
  EXPECT_EQ(runs, 0);
  const std::vector<std::int64_t> queued = drain_queue();
  EXPECT_EQ(std::count(queued.begin(), queued.end(), busy.id), 0);
  EXPECT_TRUE(row(busy.id));
}

TEST_F(TaskRunnerTest, AWorkerRunnerJoinsOnceItsPoolIsIdle) {
  JobContext worker(JobContext::Handles{db(), scheduler_, nullptr, true});
  std::atomic<int> done = 0;
  auto first = scheduler_.schedule_transient(Job{job::FetchFile{1}}.run());
  auto second = scheduler_.schedule_transient(Job{job::FetchFile{2}}.run());
  ASSERT_TRUE(first && second);
  TaskRunner runner(worker, TaskRunner::Options{.run = {.run_job = [&](JobContext&) -> JobResult {
                                                  std::this_thread::sleep_for(milliseconds(50));
                                                  ++done;
                                                  return JobOutcome{JobOutcome::Done{}};
                                                }}});
  ASSERT_TRUE(eventually([&] { return done > 0; }));
  runner.join();
  EXPECT_EQ(done, 2);
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);
}

// The worker process joins right after queuing its task: the join waits for the task, and for the
// follow-up the task queued, even when neither has reached the pool yet.
TEST_F(TaskRunnerTest, AWorkerRunnerJoinedAtOnceStillRunsItsTaskAndItsFollowUps) {
  JobContext worker(JobContext::Handles{db(), scheduler_, nullptr, true});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> tasks = 0, follow_ups = 0;
    TaskRunner runner(worker,
                      TaskRunner::Options{.run = {.run_job = [&](JobContext& c) -> JobResult {
                                            if (c.current_task().name == "fetch_file") {
                                              ++tasks;
                                              (void)c.scheduler().schedule_transient(
                                                  Job{job::FetchThumb{1}}.run());
                                            } else {
                                              ++follow_ups;
                                            }
                                            return JobOutcome{JobOutcome::Done{}};
                                          }}});
    auto id = scheduler_.schedule_transient(Job{job::FetchFile{1}}.run());
    ASSERT_TRUE(id);
    runner.join();
    EXPECT_EQ(tasks, 1);
    EXPECT_EQ(follow_ups, 1);
  }
}

}  // namespace
}  // namespace tuvel_library::jobs
