#pragma once

// What a job function reports when it does not fail with an error, and what the task runner then
// does with the task (task_runner.h).

#include <cstdint>
#include <expected>
#include <variant>

#include "library/error/error.h"
#include "library/jobs/job_error.h"

namespace tuvel_library::jobs {

// The kinds have no member initializers (they would be needed before the union is complete);
// value-initialise them.
struct JobOutcome {
  // Finished: the row is deleted.
  struct Done {
    bool operator==(const Done&) const = default;
  };
  // Handed to a worker child process, which finishes the task.
  struct Detached {
    bool operator==(const Detached&) const = default;
  };
  // Failed for this reason; retried with a growing delay up to the limit.
  struct Failed {
    JobError error;
    bool operator==(const Failed&) const = default;
  };
  // Run again, not before this many seconds; no limit.
  struct Retry {
    std::uint64_t secs;
    bool operator==(const Retry&) const = default;
  };
  // Cannot run now: the task is left as it is and offered again later.
  struct Deferred {
    bool operator==(const Deferred&) const = default;
  };
  // Cannot go on: kept, never retried, until someone retries it.
  struct Suspended {
    JobError error;
    bool operator==(const Suspended&) const = default;
  };

  std::variant<Done, Detached, Failed, Retry, Deferred, Suspended> value;

  bool operator==(const JobOutcome&) const = default;
};

using JobResult = std::expected<JobOutcome, error::Error>;

}  // namespace tuvel_library::jobs
