#pragma once

// The start-up maintenance job: it turns a synced library ready once the first import's follow-up
// jobs are gone; on a ready library it refreshes the account, schedules the upload of pins not
// yet on the service and a sync of collections and board order (when signed in), schedules each
// periodic job whose last run lies at least its period back (the times kept in the key-value
// table under "last_update." keys as {"ts": seconds}), deletes suspended tasks older than a day
// and asks for its own next run an hour later.
//
// A maintenance record that does not read counts as no record: its job is due, and the record is
// written afresh once the job is scheduled.

#include <cstdint>
#include <functional>

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::init {

// Seconds since 1970, UTC.
using Clock = std::function<std::int64_t()>;

JobResult initialize(Context& context);
// The same at the time `now` tells.
JobResult initialize_at(Context& context, const Clock& now);

}  // namespace tuvel_library::jobs::init
