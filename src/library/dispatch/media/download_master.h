#pragma once

// The job that downloads the missing masters of many pins on a pool of its own (at most 8
// transfers at a time) and reports how many pins it has handled as the task's progress.

#include <cstdint>
#include <expected>

#include "library/error/error.h"
#include "library/jobs/job_outcome.h"
#include "library/jobs/pin_collection.h"

namespace tuvel_library {
class Context;
}

namespace tuvel_library::jobs::masters {

JobResult download_master(Context& context, PinCollection pins, bool progress);

// One pin: a pin known to the service whose master is missing gets it from the image host; a
// master already in place is recorded. With `progress`, the transfer's bytes are announced as
// "master_fetch_progress" events (in the core; a worker process has no event bus and announces
// nothing).
std::expected<void, error::Error> download_pin_master(const Context& context, std::int64_t pin_id,
                                                      bool progress);

}  // namespace tuvel_library::jobs::masters
