#pragma once

// What the task runner and job dispatch need of the run-time handle that every job runs with: the
// database and scheduler, whether this is a worker process, the bookkeeping that all copies of a
// process's handle share (running task ids, the task-running switch, the long-task slot), and the
// task of this copy. A copy is cheap and shares everything but the current task.
//
// The library's full handle derives from this one and adds its other handles; `clone` copies the
// most derived handle, so the runner can give every job a copy of the whole handle.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include "library/jobs/scheduler.h"
#include "library/store/database.h"
#include "library/store/task.h"

namespace tuvel_library::jobs {

class WorkerLauncher;

// The process's one long-task slot, held: at most one worker child process runs at a time.
// Destroying the claim frees the slot, so a launch that fails frees it without further code.
class LongTaskClaim {
 public:
  LongTaskClaim(LongTaskClaim&& other) noexcept : flag_(std::move(other.flag_)) {}
  LongTaskClaim& operator=(LongTaskClaim&&) = delete;
  ~LongTaskClaim();

 private:
  friend class JobContext;
  explicit LongTaskClaim(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> flag_;
};

class JobContext {
 public:
  struct Handles {
    std::optional<store::Database> db;
    std::optional<Scheduler> scheduler;
    // Starts long tasks in worker child processes; none: long tasks are deferred.
    std::shared_ptr<WorkerLauncher> launcher;
    bool worker = false;
  };

  // Fresh bookkeeping: nothing running, task running on, the long-task slot free, no task.
  explicit JobContext(Handles handles);
  JobContext(const JobContext&) = default;
  JobContext& operator=(const JobContext&) = default;
  virtual ~JobContext();

  virtual std::unique_ptr<JobContext> clone() const;

  // A missing handle is a fatal failure: "Database is not initialized".
  const store::Database& db() const;
  // "Scheduler is not initialized".
  const Scheduler& scheduler() const;
  bool has_scheduler() const { return handles_.scheduler.has_value(); }
  WorkerLauncher* launcher() const { return handles_.launcher.get(); }
  bool is_worker() const { return handles_.worker; }

  bool run_tasks() const;
  void pause_tasks() const;
  void resume_tasks() const;

  bool is_running(std::int64_t task_id) const;
  // Adds the id unless it is there already; false means the task runs now and must not start.
  bool add_running_job(std::int64_t task_id) const;
  // False when the id was not there.
  bool remove_running_job(std::int64_t task_id) const;
  std::size_t running_count() const;

  bool is_long_task_running() const;
  // Takes the long-task slot with one test-and-set; none when it is held.
  std::optional<LongTaskClaim> claim_long_task() const;

  void set_task(models::Task task) { task_ = std::move(task); }
  bool has_task() const { return task_.has_value(); }
  // A missing task is a fatal failure.
  const models::Task& current_task() const;
  // No current task, or one whose cascade is 1.
  bool cascade_task() const;
  // The id of the current task's row, for a job whose change is not to be applied twice: it
  // deletes the row in the transaction of that change, so that a process that dies before the
  // runner records the outcome leaves nothing to run again. None without a current task; a
  // transient task's id names no row.
  std::optional<std::int64_t> task_row() const;

  // Whether the runner that handed out this copy is stopping: a long walk ends between two
  // pages and leaves its task to run again at the next start.
  bool stop_requested() const { return stop_ && stop_->load(); }
  void set_stop(std::shared_ptr<const std::atomic<bool>> stop) { stop_ = std::move(stop); }

 private:
  struct Shared {
    mutable std::shared_mutex running_mutex;
    std::unordered_set<std::int64_t> running;
    std::atomic<bool> run_tasks{true};
    std::shared_ptr<std::atomic<bool>> long_task = std::make_shared<std::atomic<bool>>(false);
  };

  Handles handles_;
  std::shared_ptr<Shared> shared_;
  std::optional<models::Task> task_;
  std::shared_ptr<const std::atomic<bool>> stop_;
};

}  // namespace tuvel_library::jobs
