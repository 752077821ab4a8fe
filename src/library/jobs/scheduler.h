#pragma once

// The task queue of a process. A Run becomes a task: persisted (a tasks row, through `Database`)
// or transient (held only here, lost with the process). Ids to run go into one queue that the task
// runner's "task-master" thread takes from; persisted tasks that are not queued (priority above
// 0, or delayed) wait for the runner's idle pass. Copies share the queue and the transient tasks.
//
// Locks: the transient map (read-write) and the queue (mutex and condition variable) are held for
// one operation each, never together and never across a database call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "library/error/error.h"
#include "library/jobs/run.h"
#include "library/store/task.h"

namespace tuvel_library::store {
class Connection;
class Database;
}

namespace tuvel_library::jobs {

class Scheduler {
 public:
  // One run of a group stored together (`schedule_together`); `once` as `maybe_schedule` stands
  // back for a stored task, and with `bring_forward` too the whole of `maybe_schedule`: a standing
  // task that waits is brought forward to the earlier time and the runner told of it again.
  struct Planned {
    Run run;
    bool once = false;
    bool bring_forward = false;
  };
  using Also = std::function<std::expected<void, error::Error>(store::Connection&)>;
  // Whether the task of the id has started (the task runner's marks); see `maybe_schedule`.
  using Started = std::function<bool(std::int64_t)>;

  explicit Scheduler(const store::Database& db);

  // Fills `task` from the run: data is the job's canonical text, name its "type", key the SHA-1
  // of data; priority, is_long and cascade from the run; status Init. A delay sets run_at to now
  // plus the delay and the priority to 1. The id, created_at, run_count, progress and message stay.
  static models::Task init_task(models::Task task, const Run& run);
  // A fresh task (a new id, created_at = run_at = now) filled from the run; not stored.
  std::expected<models::Task, error::Error> new_task(const Run& run) const;

  // Appends the id to the queue and wakes one waiting thread.
  void push(std::int64_t id) const;
  // Appends the id once `delay` has passed: a transient task that asked to run again later.
  void push_after(std::int64_t id, Delay delay) const;

  // Stores a new task; queues it when its priority is 0.
  std::expected<std::int64_t, error::Error> schedule(const Run& run) const;
  // Schedules the job only once: a stored task with the same key stands for it (its id is
  // returned and nothing else happens), a failed one waiting for its retry included, which keeps
  // its time. For a job that reads the library when it runs (`Job::reads_library_when_run`), a
  // task that `started` says has started does not stand.
  std::expected<std::int64_t, error::Error> maybe_schedule(const Run& run,
                                                           const Started& started = {}) const;
  // Refills the stored task from the run (status back to Init, run_count and message kept) and
  // queues it when its priority is 0; false when no task has the id.
  std::expected<bool, error::Error> reschedule(std::int64_t id, const Run& run) const;
  // A task held in memory only, always queued at once.
  std::expected<std::int64_t, error::Error> schedule_transient(const Run& run) const;
  // As `schedule_transient`, unless a transient task of the same job made this way is still held
  // (queued, running or waiting to run again): that one stands for the ask and its id is returned.
  // A new task is queued once `after` has passed.
  std::expected<std::int64_t, error::Error> schedule_transient_once(const Run& run,
                                                                    Delay after = {}) const;
  // Stores the runs and runs `also` on the same connection, all in one immediate transaction:
  // everything is committed or nothing is. A `once` run stands back for a stored task of its key
  // that has not failed, one stored earlier in the same group included, by the rule of
  // `maybe_schedule`. After the commit the runner learns of the tasks written and those brought
  // forward, in the order of the runs, as after `schedule` and `maybe_schedule`.
  std::expected<void, error::Error> schedule_together(std::span<const Planned> runs,
                                                      const Also& also,
                                                      const Started& started = {}) const;

  // The id at the front of the queue, waiting once for at most `timeout` when it is empty.
  std::optional<std::int64_t> next_task(std::chrono::nanoseconds timeout) const;
  // Waits once for at most `timeout` until an id is queued; true when one is. Takes nothing.
  bool wait_for_task(std::chrono::nanoseconds timeout) const;
  // What ended a wait: an id is queued; none is, but the wait was interrupted (`interrupt`, a
  // stored task come due); or neither (the time passed, or a retry came due, see `due_after`).
  enum class Woke { Queued, Interrupted, Quiet };
  // As `wait_for_task`, and a wait without a queued id says why it ended. A wait does not start
  // while `has_due_stored`.
  Woke wait_for_work(std::chrono::nanoseconds timeout) const;
  // The ids queued now (not those that wait for their time).
  std::size_t queued_count() const;
  // Ends the current or next wait on an empty queue at once: to stop, or for an idle pass now.
  void interrupt() const;
  // The change log's runs (`LogProcessingGuard`). While one is under way, a board's count or
  // covers task that comes due is held back (`hold_during_log_run`) rather than started: each
  // batch of a long log asks for the recount again, and a started task does not answer the next
  // ask, so every batch would store and start one more (and each recount's own write adds a row
  // to the log being worked through); held, the task answers every ask until the log is done.
  // The end of a run that no other run follows hands the held ids back (`take_due_stored`) and
  // ends the runner's wait.
  void begin_log_run() const;
  void end_log_run(bool another_follows) const;
  // True, and the id kept for the end of the run, while a change-log run is under way.
  bool hold_during_log_run(std::int64_t id) const;
  // The ids of the due tasks of priority above 0 this scheduler wrote or found again
  // (maybe_schedule's answer, a reschedule), oldest first, at most `most`; each is handed out
  // once. The others wait for the next call, which the next wait does not hold up.
  std::vector<std::int64_t> take_due_stored(std::size_t most) const;
  // Whether `take_due_stored` has ids to hand out now.
  bool has_due_stored() const;
  // The stored task is to run again after `delay` (a failure's back-off, a retry asked for): its
  // id joins those `take_due_stored` hands out once that time has come, which ends the runner's
  // wait, however many ids the queue holds meanwhile.
  void due_after(std::int64_t id, Delay delay) const;

  // A copy of the transient task.
  std::optional<models::Task> get_transient_task(std::int64_t id) const;
  std::optional<models::Task> delete_transient_task(std::int64_t id) const;
  std::size_t transient_task_count() const;
  // The transient tasks whose re-run is still waiting for its time.
  std::vector<models::Task> waiting_transient_tasks() const;
  // Logs every transient task held, between two rulers.
  void print_transient_tasks() const;

  // The stored task with the job's key (whichever the database finds first).
  std::expected<std::optional<models::Task>, error::Error> get_task(const Job& job) const;
  std::expected<void, error::Error> delete_task(std::int64_t id) const;

  const store::Database& db() const;

 private:
  std::expected<std::int64_t, error::Error> store(models::Task task) const;

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tuvel_library::jobs
