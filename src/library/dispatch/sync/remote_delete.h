#pragma once

// The jobs that remove from the service what was deleted locally; each carries the service id.
// An object the service no longer has counts as deleted, and so does one whose deletion the
// service refuses outright; a failure that may pass (transport, 5xx, 408, 429, a refused token)
// is tried again with a growing delay. A board waits until the service lists no pin in it.

#include <cstdint>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::remote {

JobResult remote_delete_pin(Context& context, std::int64_t remote_id);
JobResult remote_delete_board(Context& context, std::int64_t board_id, std::int64_t remote_id);
JobResult remote_delete_collection(Context& context, std::int64_t remote_id);

}  // namespace tuvel_library::jobs::remote
