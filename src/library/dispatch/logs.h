#pragma once

// The change-log job: it turns the rows that the change-log triggers write for every edit of
// boards, pins, collections, tags, vboards and vboard_pins into library events and follow-up
// jobs (search index, file hashes, thumbnails, masters, tags, board counters and privacy, the hash
// tree, and, when signed in, the service), oldest row first.
//
// Rows are read 100 at a time. A batch's follow-up tasks are stored and its rows deleted in one
// transaction, so a handled row is never handled again and a stopped process (even killed) leaves
// either both or neither; the batch's events are published just before that commit. A row whose
// values cannot be read is logged and dropped with its batch instead of stopping the log for good.
// Only the core process consumes the log: in a worker the job does nothing.

#include <vector>

#include "library/context/context.h"
#include "library/error/error.h"
#include "library/event_loop/event.h"
#include "library/jobs/job_outcome.h"
#include "library/jobs/scheduler.h"
#include "library/store/log.h"

namespace tuvel_library::jobs::logs {

inline constexpr std::int64_t kBatchSize = 100;

// What handling rows produces, in row order.
struct LogEffects {
  std::vector<Scheduler::Planned> runs;
  std::vector<event_loop::Event> events;
};

// One row, by table and action. A value the row needs that cannot be read is the Json error, and
// nothing of the row is added then. Rows of other tables add nothing.
std::expected<void, error::Error> handle_log(const Context& context, const models::Log& log,
                                             LogEffects& out);

// Done at once when another run holds the change-log lock (that run comes round again when it
// lets go) or in a worker process; otherwise runs until the log is empty.
JobResult process_logs(Context& context);

}  // namespace tuvel_library::jobs::logs
