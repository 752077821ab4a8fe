#pragma once

// The index jobs as job dispatch runs them: on the context's index and database, asking for the
// commit task through the context's once-per-key rule. Only the core process has an index.

#include <cstdint>
#include <expected>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::search::context_jobs {

jobs::JobResult index_rebuild(Context& context);
jobs::JobResult index_commit(Context& context);
jobs::JobResult index_add(Context& context, std::int64_t pin_id);
jobs::JobResult index_delete(Context& context, std::int64_t pin_id);
jobs::JobResult index_update_board_pins(Context& context, std::int64_t board_id);

}  // namespace tuvel_library::search::context_jobs
