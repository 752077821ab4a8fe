/*
 * Implements the handle each job runs with. The running-id set, task switch and long-task slot
 * live in one heap block that all copies point to, so const methods can change them and a change
 * through one copy is seen by the others. The set is guarded by a reader-writer lock, the two
 * flags are atomics, and the current task belongs to a single copy.
 */
#include "library/jobs/job_context.h"

#include <mutex>

#include "base/panic.h"

namespace tuvel_library::jobs {

LongTaskClaim::~LongTaskClaim() {
  // A moved-from claim has a null flag, so only its last holder frees the slot.
  if (flag_) flag_->store(false);
}

JobContext::JobContext(Handles handles)
    : handles_(std::move(handles)), shared_(std::make_shared<Shared>()) {}

JobContext::~JobContext() = default;

std::unique_ptr<JobContext> JobContext::clone() const {
  // Copies only the JobContext part; a derived handle must override this or be sliced.
  return std::make_unique<JobContext>(*this);
}

const store::Database& JobContext::db() const {
  if (!handles_.db) tuvel_base::panic("Database is not initialized");
  return *handles_.db;
}

const Scheduler& JobContext::scheduler() const {
  if (!handles_.scheduler) tuvel_base::panic("Scheduler is not initialized");
  return *handles_.scheduler;
}

bool JobContext::run_tasks() const { return shared_->run_tasks.load(); }
void JobContext::pause_tasks() const { shared_->run_tasks.store(false); }
void JobContext::resume_tasks() const { shared_->run_tasks.store(true); }

bool JobContext::is_running(std::int64_t task_id) const {
  std::shared_lock lock(shared_->running_mutex);
  return shared_->running.contains(task_id);
}

bool JobContext::add_running_job(std::int64_t task_id) const {
  std::unique_lock lock(shared_->running_mutex);
  // Lookup and insert share one exclusive lock, so of two racing callers one gets true.
  return shared_->running.insert(task_id).second;
}

bool JobContext::remove_running_job(std::int64_t task_id) const {
  std::unique_lock lock(shared_->running_mutex);
  return shared_->running.erase(task_id) == 1;
}

std::size_t JobContext::running_count() const {
  std::shared_lock lock(shared_->running_mutex);
  return shared_->running.size();
}

bool JobContext::is_long_task_running() const { return shared_->long_task->load(); }

std::optional<LongTaskClaim> JobContext::claim_long_task() const {
  // exchange returns the old value: true means another claim holds the slot, which stays held.
  if (shared_->long_task->exchange(true)) return std::nullopt;
  return LongTaskClaim(shared_->long_task);
}

const models::Task& JobContext::current_task() const {
  if (!task_) tuvel_base::panic("Task is not set");
  return *task_;
}

bool JobContext::cascade_task() const { return !task_ || task_->cascade == 1; }

std::optional<std::int64_t> JobContext::task_row() const {
  if (!task_) return std::nullopt;
  return task_->id;
}

}  // namespace tuvel_library::jobs
