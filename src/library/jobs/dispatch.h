#pragma once

// Job dispatch: runs the job of the context's current task. A long task in the core process goes
// to the worker launcher; otherwise the job is read back from the task's data and handed to the
// job function of its kind. The runner calls it through this declaration; the table itself
// (library/dispatch/dispatch.cpp) sits above the domains whose job functions it names, so the
// job framework includes none of them.

#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs {

// The job's outcome, or its error. Every kind has its job function (the table does not compile
// otherwise); a data text that does not read fails with the Json error.
JobResult run_job(JobContext& context);

}  // namespace tuvel_library::jobs
