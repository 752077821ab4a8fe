#pragma once

// Where job dispatch hands a long task in the core process: the worker child process side. The
// dispatcher has claimed the long-task slot before it calls `spawn`.

#include <expected>

#include "library/error/error.h"
#include "library/jobs/job_context.h"

namespace tuvel_library::jobs {

class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;

  // Starts the current task of `context` in a worker child process and returns at once. The
  // launcher keeps `slot` (and the task's running mark) until the child's output ends, then drops
  // both. An error means nothing was started; the slot is freed with `slot` and the task counts as
  // failed.
  virtual std::expected<void, error::Error> spawn(const JobContext& context,
                                                  LongTaskClaim slot) = 0;
};

}  // namespace tuvel_library::jobs
