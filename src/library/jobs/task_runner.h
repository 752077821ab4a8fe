#pragma once

// The task runner: a "task-master" thread that takes task ids from the scheduler's queue and hands
// each to a pool of "worker" threads, and, when the queue stays empty, makes an idle pass over
// the tasks table (the core process only). On a pool thread `run_task` runs the task's job and
// records its outcome:
//
//   persisted task                         transient task (held by the scheduler only)
//   Done          row deleted              removed
//   Detached      nothing (a worker process finishes it)   stays
//   Failed(e)     Failed, retried after 2*rc+1 s while rc < 10, then deleted      removed
//   error         as Failed, the error's text as message                          removed
//   panic         "worker panic", retried while rc < 5, then deleted              removed
//   Retry(s)      Failed, message "retry", due in s seconds, no limit             run again in s s
//   Deferred      running mark dropped, row unchanged                             run again later
//   Suspended(e)  Suspended, never picked up again until retried                  removed
//
// rc is the run_count the row had; every recorded failure, retry or suspension adds 1. A task
// given up at its limit leaves a warning. A task that is already running is never started again.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"
#include "library/util/timestamp.h"

namespace tuvel_library::jobs {

class WorkerPool;

// What runs a task's job: job dispatch, or a test's own.
using RunJob = std::function<JobResult(JobContext&)>;

struct RunSettings {
  RunJob run_job;  // empty: job dispatch (`run_job`)
  // A transient task that answers Deferred runs again after this long.
  Delay deferred_delay = Delay::seconds(10);
};

// The back-off and retry time: now plus `secs` seconds.
models::Timestamp delay_secs(std::uint64_t secs);

// Runs one task on the calling thread (a pool thread). A panic of the job is recorded, then goes
// on unwinding.
void run_task(JobContext& context, std::int64_t task_id, const RunSettings& settings = {});

// How long the task-master waits on an empty queue before it looks at the tasks table again.
inline constexpr std::chrono::seconds kIdleInterval{10};

struct IdleWork {
  std::chrono::nanoseconds timeout;  // for the next wait on the queue
  std::int64_t last_id;
};

// One idle pass: the next page of 100 due Init tasks after `last_id`, then (after a page that was
// not full) the change-log job and the due Failed tasks. `submit` hands a task id to the pool, at
// most `room` of them, and answers false for one the pool holds already (not counted); a pass
// that runs out of room ends at the last task offered, with no wait before the next. A pass that
// reached the end of the table asks for a wait of `idle`.
IdleWork run_idle_work(JobContext& context, const std::function<bool(std::int64_t)>& submit,
                       std::int64_t last_id, std::size_t room = 100,
                       std::chrono::nanoseconds idle = kIdleInterval);

// The pool size: the processors (half of them in a worker process), but 3 when that is below 4.
std::size_t pool_size(unsigned processors, bool worker);

class TaskRunner {
 public:
  struct Options {
    std::size_t threads = 0;  // 0: `pool_size` of this machine
    RunSettings run;
    // The time between two idle passes, kept whatever the queue's traffic; a due task stored by
    // this process, or a worker process of this one that ends, brings the pass forward.
    std::chrono::nanoseconds idle_interval = kIdleInterval;
  };

  // Starts the pool and the task-master thread with a copy of `context`.
  explicit TaskRunner(const JobContext& context);
  TaskRunner(const JobContext& context, Options options);
  // Stops the task-master, lets running jobs finish and drops the waiting ones.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Waits until the scheduler's queue, the pool and the running set are all empty (a worker
  // process, before it ends), so that a task queued just before, and every follow-up its job
  // queued, has run. Transient tasks still waiting to run again are given up then, each with a
  // warning.
  void join();

 private:
  void task_master();
  void take_due_stored();
  void submit(std::int64_t task_id);
  // As `submit`, unless the pool holds the id already: an idle pass that comes before a task it
  // handed over has run would hand it over again.
  bool submit_once(std::int64_t task_id);

  std::unique_ptr<JobContext> context_;
  Options options_;
  std::size_t threads_;
  std::unique_ptr<WorkerPool> pool_;
  std::atomic<bool> stopping_{false};
  // Seen by the running jobs (`JobContext::stop_requested`).
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  // Held by the task-master from taking an id off the queue until the pool has it, and by
  // `join` while it looks, so that an id is always in the queue, the pool or the running set.
  std::mutex handing_;
  // How often each id is in the pool, from its submission until its run has ended.
  std::mutex pooled_mutex_;
  std::unordered_map<std::int64_t, std::size_t> pooled_;
  std::thread master_;
};

}  // namespace tuvel_library::jobs
