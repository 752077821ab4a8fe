#pragma once

// The board values kept by jobs: the pin count, the covers text and its pins' privacy. Each job
// that wrote hands the change log on, so that the rows it changed reach the front end.

#include <cstdint>

#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::update_board {

// Counts the board's pins and stores the count; Done, or the database error.
JobResult update_board_pin_count(JobContext& context, std::int64_t board_id);
// Recomputes and stores the board's covers; Done, or the database error.
JobResult update_board_covers(JobContext& context, std::int64_t board_id);
// The board's privacy onto its pins, in one transaction; Done without a change when the board is
// gone.
JobResult update_board_privacy(JobContext& context, std::int64_t board_id);

}  // namespace tuvel_library::jobs::update_board
