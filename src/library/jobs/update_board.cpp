#include "library/jobs/update_board.h"

#include "base/log.h"

namespace tuvel_library::jobs::update_board {
namespace {
constexpr std::string_view kLogTarget = "tuvel_library::jobs::update_board";
}

JobResult update_board_pin_count(JobContext& context, std::int64_t board_id) {
  if (auto r = context.db().update_board_pin_count(board_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return JobOutcome{JobOutcome::Done{}};
}

JobResult update_board_covers(JobContext& context, std::int64_t board_id) {
  LOG_INFO("Update board covers: {}", board_id);
  if (auto r = context.db().update_board_covers(board_id); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::update_board
