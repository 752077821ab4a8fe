#pragma once

// The account refresh: the service's current account record, announced to the core's main loop
// (the sync_auth event) when it differs from the stored one. Always Done; failures are logged.

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::sync_auth {

JobResult sync_auth(Context& context);

}  // namespace tuvel_library::jobs::sync_auth
