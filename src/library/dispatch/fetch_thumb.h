#pragma once

// The fetch_thumb job, run by the dispatcher around the media module's thumbnail download.

#include <cstdint>
#include <functional>

#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"
#include "library/store/pin.h"

namespace tuvel_library::jobs {

// Reads the pin; for a pin that is on the service (remote_id set) calls `download`, whose failure
// is not reported. Done, also for a pin that does not exist; or the database error.
JobResult fetch_thumb(JobContext& context, std::int64_t pin_id,
                      const std::function<void(const models::Pin&)>& download);

}  // namespace tuvel_library::jobs
