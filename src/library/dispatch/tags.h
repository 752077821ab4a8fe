#pragma once

// The jobs that keep the tags table: one row per distinct tag name with the number of pins that
// carry it. A pin's tags text is split at "|", empty pieces dropped, pieces kept as they stand.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "library/context/context.h"
#include "library/jobs/job.h"
#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"
#include "library/store/connection.h"

namespace tuvel_library::jobs::tags {

// Recounts every pin's tags (a name twice in one pin counts twice) and replaces the whole table
// in one transaction. The walk reads pins a page at a time while edits go on: in that last
// transaction every name a tag update counted during the walk, and every name of a tag change not
// yet counted (an update task waiting, a pin's change-log row not yet handed on), is counted again
// from the pins less the changes still to come, so each edit counts exactly once whenever its
// update runs. Deferred while another rebuild of this process runs.
JobResult tags_rebuild(JobContext& context);

// One pin's change of tags: the names gained count once more (a new name gets its row), the
// names lost once less (a row left below 1 goes); then the change-log job, so the changed rows
// reach the front end.
JobResult tags_update(Context& context, std::int64_t pin_id, std::string old_tags,
                      std::string new_tags);

// Pins' changes of tags as the change log hands them on, counted in their order on the caller's
// connection, inside the transaction that takes their rows out of the log: each change counts
// exactly once, and a pin's later change never before its earlier one (a name lost before it
// was counted as gained would find no row and stay counted).
std::expected<void, error::Error> count_changes_with_conn(store::Connection& conn,
                                                          std::span<const job::TagsUpdate> changes);

}  // namespace tuvel_library::jobs::tags
