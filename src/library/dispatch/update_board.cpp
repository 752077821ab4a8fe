#include "library/dispatch/update_board.h"

#include "base/log.h"
#include "library/jobs/job.h"

namespace tuvel_library::jobs::update_board {
namespace {
constexpr std::string_view kLogTarget = "tuvel_library::jobs::update_board";

// The rows the job wrote reach the front end through the change log, which is not otherwise run
// until the next edit or the end of the runner's idle pass (minutes over a long backlog).
JobResult hand_on(JobContext& context) {
  if (context.has_scheduler() && context.cascade_task()) {
    (void)context.scheduler().schedule_transient(Job{job::ProcessLogs{}}.run());
  }
  return JobOutcome{JobOutcome::Done{}};
}
}  // namespace

JobResult update_board_pin_count(JobContext& context, std::int64_t board_id) {
  if (auto r = context.db().update_board_pin_count(board_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return hand_on(context);
}

JobResult update_board_covers(JobContext& context, std::int64_t board_id) {
  LOG_INFO("Update board covers: {}", board_id);
  if (auto r = context.db().update_board_covers(board_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return hand_on(context);
}

JobResult update_board_privacy(JobContext& context, std::int64_t board_id) {
  auto board = context.db().get_board(board_id);
  if (!board) return std::unexpected(std::move(board.error()));
  if (!*board) return JobOutcome{JobOutcome::Done{}};
  const std::int16_t is_private = (*board)->is_private;
  LOG_INFO("Update board pins privacy: {}", is_private);
  if (auto r = context.db().update_board_pins_privacy(board_id, is_private); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return hand_on(context);
}

}  // namespace tuvel_library::jobs::update_board
