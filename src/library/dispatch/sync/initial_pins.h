#pragma once

// The long jobs that go over every local pin and hand out one small job per pin (a thumbnail, a
// colour palette, a master file, a thumbnail download), keeping at most about a page of them
// waiting, with a resume point in their own task row. The first three form the chain that ends
// the first import: each schedules the next (stored, for the core's runner) and the last stores
// the status ready, but only after a complete run; a failed run is the job's error and the task
// runs again from its resume point.

#include <cstddef>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::initial_sync {

JobResult initial_make_thumbs(Context& context);
JobResult initial_extract_colors(Context& context);
JobResult initial_fetch_files(Context& context);
JobResult initial_fetch_thumbs(Context& context);

// Returns once the scheduler holds at most `limit` transient tasks, or when their number has not
// changed for 60 seconds (logged, with the tasks still held).
void wait_until(const Context& context, std::size_t limit);

}  // namespace tuvel_library::jobs::initial_sync
