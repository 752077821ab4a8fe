#pragma once

// The first import of the signed-in account into the library: collections, boards (pages of 100
// by "max"), pins (pages of 100 after "since", the resume point stored in the task row after each
// page), board counts and covers, the change-log triggers, the follow-up jobs, and last the
// status synced. One import runs at a time in a process; a second run is deferred.
//
// The triggers come before the status: a library marked synced is never imported again, so a
// process that dies between the two must leave it with its triggers (a run that finds the status
// synced installs them again, which is harmless). The follow-up jobs run in this process.

#include <cstdint>
#include <expected>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::initial_sync {

JobResult initial_sync(Context& context);

// {total, done, offset} into the progress column of the context's task row.
std::expected<void, error::Error> save_task_progress(const Context& context, std::uint64_t total,
                                                     std::uint64_t done, std::int64_t offset);

}  // namespace tuvel_library::jobs::initial_sync
