#include "library/jobs/task_runner.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "library/jobs/dispatch.h"
#include "library/jobs/worker_pool.h"
#include "library/util/time.h"

namespace tuvel_library::jobs {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::task_runner";

constexpr std::int32_t kFailureLimit = 10;
constexpr std::int32_t kPanicLimit = 5;
constexpr std::int64_t kIdlePage = 100;
constexpr auto kFullPageTimeout = std::chrono::milliseconds(500);
constexpr auto kRoomPoll = std::chrono::milliseconds(20);

using models::Task;
using models::TaskFailed;
using models::TaskStatus;

std::uint64_t backoff_secs(std::int32_t rc) { return 2 * static_cast<std::uint64_t>(rc) + 1; }

JobResult dispatch(JobContext& context, const RunSettings& settings) {
  return settings.run_job ? settings.run_job(context) : run_job(context);
}

// A failure below the limit is retried after the back-off; at the limit the row goes, with a
// warning so that the job is not given up unseen.
// The row is to run again after `secs` seconds: the runner is told, so that the retry starts at
// its time whatever else the queue holds.
void fail_for(const JobContext& context, const Task& task, std::string message,
              std::uint64_t secs) {
  if (auto r = context.db().update_task(task.id, TaskFailed{TaskStatus::Failed, task.run_count + 1,
                                                            std::move(message), delay_secs(secs)});
      r && context.has_scheduler()) {
    context.scheduler().due_after(task.id, Delay::seconds(secs));
  }
}

void fail_or_drop(const JobContext& context, const Task& task, std::int32_t limit,
                  std::string message) {
  const std::int32_t rc = task.run_count;
  if (rc < limit) {
    fail_for(context, task, std::move(message), backoff_secs(rc));
    return;
  }
  LOG_WARN("Task dropped after {} runs: {}", rc + 1, task.to_string());
  (void)context.db().delete_task(task.id);
}

// The reason stored with a failed task: a file error is told in the system's own words ("No
// space left on device"), which the kind's display text alone does not give.
std::string failure_text(const error::Error& error) {
  if (error.kind() == error::Kind::IoError) {
    if (const auto* os = error.cause<std::error_code>()) return os->message();
  }
  return error.text();
}

void record_persisted(JobContext& context, const Task& task, const JobResult& result) {
  const std::int32_t rc = task.run_count;
  if (!result) {
    LOG_ERROR("Job failed: {}", result.error().debug());
    fail_or_drop(context, task, kFailureLimit, failure_text(result.error()));
    context.remove_running_job(task.id);
    return;
  }
  const auto& outcome = result->value;
  if (std::holds_alternative<JobOutcome::Detached>(outcome)) return;
  if (std::holds_alternative<JobOutcome::Done>(outcome)) {
    // Every job that leaves its deletion to the runner may run again (see Jobs: a job runs at
    // least once), so a deletion lost to a power cut is made good by the next start's run; the
    // job's own commits came before it and waited for the disk as they were asked to.
    const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Bookkeeping);
    (void)context.db().delete_task(task.id);
  } else if (const auto* failed = std::get_if<JobOutcome::Failed>(&outcome)) {
    LOG_ERROR("Job failed: {}, Error: {}", task.to_string(), failed->error.debug());
    fail_or_drop(context, task, kFailureLimit, failed->error.to_text());
  } else if (const auto* retry = std::get_if<JobOutcome::Retry>(&outcome)) {
    fail_for(context, task, "retry", retry->secs);
  } else if (const auto* suspended = std::get_if<JobOutcome::Suspended>(&outcome)) {
    LOG_ERROR("Job suspended: {}, Reason: {}", task.to_string(), suspended->error.debug());
    (void)context.db().update_task(
        task.id, TaskFailed{TaskStatus::Suspended, rc + 1, suspended->error.to_text(),
                            util::current_time()});
  }
  context.remove_running_job(task.id);
}

// Gives the delay after which the task is to run again, or none when it is done with.
std::optional<Delay> record_transient(JobContext& context, const Task& task,
                                      const JobResult& result, const RunSettings& settings) {
  if (!result) {
    LOG_ERROR("Job failed: {}", result.error().debug());
  } else if (const auto* failed = std::get_if<JobOutcome::Failed>(&result->value)) {
    LOG_ERROR("Job failed: {}, Error: {}", task.to_string(), failed->error.debug());
  } else if (const auto* suspended = std::get_if<JobOutcome::Suspended>(&result->value)) {
    LOG_ERROR("Job failed: {}, Error: {}", task.to_string(), suspended->error.debug());
  } else if (const auto* retry = std::get_if<JobOutcome::Retry>(&result->value)) {
    // Kept and queued again when due, so a transient job that asks to wait still runs.
    return Delay::seconds(retry->secs);
  } else if (std::holds_alternative<JobOutcome::Deferred>(result->value)) {
    return settings.deferred_delay;
  } else if (std::holds_alternative<JobOutcome::Detached>(result->value)) {
    return std::nullopt;
  }
  context.scheduler().delete_transient_task(task.id);
  return std::nullopt;
}

// A job's fatal failure: the task is recorded as failed ("worker panic", with a smaller limit)
// and its marks are cleared; the failure then goes on unwinding.
void record_panic(JobContext& context) {
  LOG_ERROR("worker thread panic guard hit, cleanup task");
  const Task& task = context.current_task();
  fail_or_drop(context, task, kPanicLimit, "worker panic");
  context.remove_running_job(task.id);
  context.scheduler().delete_transient_task(task.id);
}

// A board's count or covers recomputed from the library, or the index commit: the job's writes
// and the task's deletion need not wait for the disk, since a run lost to a power cut is lost with
// its deletion and runs again.
bool recounts(std::string_view name) {
  return name == Job{job::UpdateBoardPinCount{}}.wire_name() ||
         name == Job{job::UpdateBoardCovers{}}.wire_name() ||
         name == Job{job::IndexCommit{}}.wire_name();
}

// A board's count or covers: held back while the change log is worked through (see
// `Scheduler::begin_log_run`).
bool waits_for_log_run(std::string_view name) {
  return name == Job{job::UpdateBoardPinCount{}}.wire_name() ||
         name == Job{job::UpdateBoardCovers{}}.wire_name();
}

JobResult run_guarded(JobContext& context, const RunSettings& settings) {
  try {
    return dispatch(context, settings);
  } catch (...) {
    record_panic(context);
    throw;
  }
}

}  // namespace

models::Timestamp delay_secs(std::uint64_t secs) {
  return add_delay(util::current_time(), Delay::seconds(secs));
}

void run_task(JobContext& context, std::int64_t task_id, const RunSettings& settings) {
  if (auto transient = context.scheduler().get_transient_task(task_id)) {
    if (!context.add_running_job(task_id)) return;
    context.set_task(*transient);
    const JobResult result = run_guarded(context, settings);
    const std::optional<Delay> again = record_transient(context, *transient, result, settings);
    // The mark goes first: a re-run that came due at once would otherwise be dropped as running.
    context.remove_running_job(task_id);
    if (again) context.scheduler().push_after(task_id, *again);
    return;
  }
  auto row = context.db().get_task(task_id);
  if (!row) {
    LOG_ERROR("Error get task: {}", row.error().debug());
    return;
  }
  if (!*row) {
    LOG_WARN("Task not found");
    return;
  }
  // Taken atomically: of two runs of one task that meet here, only the first goes on.
  if (!context.add_running_job(task_id)) return;
  context.set_task(**row);
  std::optional<store::Database::Unsynced> unsynced;
  if (recounts((*row)->name)) unsynced.emplace(store::Database::Unsynced::Use::Bookkeeping);
  const JobResult result = run_guarded(context, settings);
  record_persisted(context, **row, result);
}

IdleWork run_idle_work(JobContext& context, const std::function<bool(std::int64_t)>& submit,
                       std::int64_t last_id, std::size_t room, std::chrono::nanoseconds idle) {
  auto page = context.db().get_tasks(kIdlePage, last_id);
  if (!page) return {idle, last_id};
  const auto due = [&](const Task& task) {
    if (context.is_running(task.id) || !context.run_tasks() || !task.should_run_now()) return false;
    return !(waits_for_log_run(task.name) && context.has_scheduler() &&
             context.scheduler().hold_during_log_run(task.id));
  };
  // No more than the pool has room for: what waits in the pool runs before anything queued
  // later, so a whole page handed over at once would hold an edit's change-log job behind it.
  std::size_t offered = 0;
  std::int64_t reached = last_id;
  for (const Task& task : *page) {
    if (due(task)) {
      if (offered == room) return {std::chrono::nanoseconds(0), reached};
      if (submit(task.id)) ++offered;
    }
    reached = task.id;
  }
  const std::int64_t next_id = page->empty() ? 0 : page->back().id;
  if (static_cast<std::int64_t>(page->size()) == kIdlePage) return {kFullPageTimeout, next_id};

  if (context.has_scheduler() && context.cascade_task()) {
    (void)context.scheduler().schedule_transient(Job{job::ProcessLogs{}}.run());
  }
  if (auto failed = context.db().get_failed_tasks(kIdlePage)) {
    for (const Task& task : *failed) {
      if (offered == room) break;
      if (!due(task)) continue;
      if (submit(task.id)) ++offered;
    }
  }
  return {idle, next_id};
}

std::size_t pool_size(unsigned processors, bool worker) {
  const std::size_t n = worker ? processors / 2 : processors;
  return n < 4 ? 3 : n;
}

TaskRunner::TaskRunner(const JobContext& context) : TaskRunner(context, Options{}) {}

TaskRunner::TaskRunner(const JobContext& context, Options options)
    : context_(context.clone()), options_(std::move(options)) {
  threads_ = options_.threads != 0 ? options_.threads
                                   : pool_size(std::max(1u, std::thread::hardware_concurrency()),
                                               context_->is_worker());
  LOG_INFO("Starting Task Runner, worker: {}, thread: {}", context_->is_worker(), threads_);
  pool_ = std::make_unique<WorkerPool>(threads_, "worker");
  master_ = tuvel_base::spawn_thread("task-master", [this] { task_master(); });
}

TaskRunner::~TaskRunner() {
  stopping_ = true;
  stop_->store(true);
  context_->scheduler().interrupt();
  if (master_.joinable()) master_.join();
  pool_.reset();
}

void TaskRunner::join() {
  const Scheduler& scheduler = context_->scheduler();
  while (true) {
    pool_->join();
    {
      std::lock_guard lock(handing_);
      if (scheduler.queued_count() == 0 && pool_->idle() && context_->running_count() == 0) break;
    }
    // The task-master has an id to hand over, or a job is about to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (const Task& task : context_->scheduler().waiting_transient_tasks()) {
    LOG_WARN("Transient task given up: {}", task.to_string());
  }
}

void TaskRunner::submit(std::int64_t task_id) {
  std::shared_ptr<JobContext> context = context_->clone();
  context->set_stop(stop_);
  {
    std::lock_guard lock(pooled_mutex_);
    ++pooled_[task_id];
  }
  pool_->submit([this, context = std::move(context), task_id] {
    // Also when the job's failure unwinds through here.
    struct Left {
      TaskRunner& runner;
      std::int64_t id;
      ~Left() {
        std::lock_guard lock(runner.pooled_mutex_);
        if (auto it = runner.pooled_.find(id); it != runner.pooled_.end() && --it->second == 0) {
          runner.pooled_.erase(it);
        }
      }
    } left{*this, task_id};
    run_task(*context, task_id, options_.run);
  });
}

bool TaskRunner::submit_once(std::int64_t task_id) {
  {
    std::lock_guard lock(pooled_mutex_);
    if (pooled_.contains(task_id)) return false;
  }
  submit(task_id);
  return true;
}

// Hands the due tasks of priority above 0 that the scheduler noted (stored, asked for again,
// retries come due) to the pool, as far as it has room.
void TaskRunner::take_due_stored() {
  const Scheduler& scheduler = context_->scheduler();
  const std::size_t queued = pool_->queued_count();
  for (const std::int64_t id : scheduler.take_due_stored(threads_ > queued ? threads_ - queued : 0)) {
    if (context_->is_running(id) || !context_->run_tasks()) continue;
    auto row = context_->db().get_task(id);
    if (!row || !*row || !(*row)->should_run_now()) continue;
    const TaskStatus status = (*row)->status;
    if (status != TaskStatus::Init && status != TaskStatus::Failed) continue;
    if (waits_for_log_run((*row)->name) && scheduler.hold_during_log_run(id)) continue;
    (void)submit_once(id);
  }
}

void TaskRunner::task_master() {
  using Clock = std::chrono::steady_clock;
  const Scheduler& scheduler = context_->scheduler();
  std::chrono::nanoseconds timeout = options_.idle_interval;
  // The idle pass keeps its time whatever the queue's traffic: a stream of queued ids (a push of
  // the server's every few seconds queues a sync each time) never holds back the retries of
  // failed tasks, the tasks stored for it or the change log's catch-up.
  Clock::time_point next_pass = Clock::now() + timeout;
  std::int64_t last_id = 0;
  while (!stopping_) {
    if (!context_->run_tasks()) {
      std::this_thread::sleep_for(kRoomPoll);
      continue;
    }
    // Admission stays bounded by the pool size; the wait ends as soon as a job starts, so a pool
    // of short jobs is not held up by the polling period.
    if (!pool_->wait_for_room(threads_, kRoomPoll)) continue;
    const auto wait = std::max(std::chrono::nanoseconds(0),
                               std::chrono::duration_cast<std::chrono::nanoseconds>(next_pass -
                                                                                    Clock::now()));
    const Scheduler::Woke woke = scheduler.wait_for_work(wait);
    if (woke == Scheduler::Woke::Queued) {
      std::lock_guard lock(handing_);
      if (auto id = scheduler.next_task(std::chrono::nanoseconds(0))) {
        if (!context_->is_running(*id) && context_->run_tasks()) submit(*id);
      }
    }
    if (stopping_) continue;
    const bool pass_due = Clock::now() >= next_pass;
    if (woke != Scheduler::Woke::Interrupted && !pass_due) {
      // A retry or a stored task come due starts at its time, between two queued ids; the pass
      // keeps its own.
      if (!scheduler.has_due_stored()) continue;
      if (context_->is_worker()) {
        (void)scheduler.take_due_stored(std::numeric_limits<std::size_t>::max());
      } else {
        take_due_stored();
      }
      continue;
    }
    if (context_->is_worker()) {
      (void)scheduler.take_due_stored(std::numeric_limits<std::size_t>::max());
      next_pass = Clock::now() + options_.idle_interval;
      continue;
    }
    // A task of priority above 0 stored or come due since the last look starts now, as the pool
    // has room, wherever the pass stands: over a long backlog the pass may be pages past its id,
    // minutes from coming round to it again, or minutes from reaching a new id at the table's end
    // (an edit's index commit, which the edits' searches wait for).
    take_due_stored();
    // A pass brought forward after the last one reached the end of the table starts from its
    // first task: what woke it may lie below the last id (a task stored again, or one whose id
    // was taken before another's).
    if (!pass_due && timeout == options_.idle_interval) last_id = 0;
    const std::size_t queued = pool_->queued_count();
    const IdleWork next = run_idle_work(
        *context_, [this](std::int64_t id) { return submit_once(id); }, last_id,
        threads_ > queued ? threads_ - queued : 0, options_.idle_interval);
    timeout = next.timeout;
    last_id = next.last_id;
    next_pass = Clock::now() + timeout;
  }
}

}  // namespace tuvel_library::jobs
