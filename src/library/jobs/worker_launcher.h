#pragma once

// Where job dispatch hands a long task in the core process: the worker child process side. The
// dispatcher has claimed the long-task slot before it calls `spawn`.

#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs {

class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;

  // Starts the current task of `context` in a worker child process and returns Detached at once.
  // The launcher keeps `slot` (and the task's running mark) until the child's output ends, then
  // drops both. Deferred means the task cannot start now (a worker process still runs it) and an
  // error that nothing could be started; either way the slot is freed with `slot`, and after an
  // error the task counts as failed.
  virtual JobResult spawn(const JobContext& context, LongTaskClaim slot) = 0;
};

}  // namespace tuvel_library::jobs
