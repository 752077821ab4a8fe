#pragma once

// The pin-state check: gives every pin the first media job it still lacks, in the order master
// file, thumbnail, colour palette.

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::check_pin_state {

// Walks all pins, newest first, 500 at a time; each job once per job key, priority 5.
JobResult check_pin_state(Context& context);

}  // namespace tuvel_library::jobs::check_pin_state
