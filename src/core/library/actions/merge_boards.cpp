// Merging boards into one: check the target and count, then drain each source board into the
// target a few pins per step, then delete the emptied boards and reload the current page, with
// the sync channel paused in between.

#include <algorithm>
#include <string>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/board_actions.h"
#include "library/library.h"
#include "library/store/pin_query.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::string_view kLogTarget = "tuvel_core::library::actions::merge_boards";
constexpr std::int32_t kReadLimit = 100;
// The queue is refilled below this many pins.
constexpr std::size_t kRefillBelow = 10;
constexpr int kMovesPerStep = 5;

}  // namespace

MergeBoardsAction::MergeBoardsAction(Ids board_ids, std::int64_t target)
    : boards(std::move(board_ids)), target_id(target) {
  std::erase(boards, target_id);
}

ActionStep MergeBoardsAction::poll(EventContext& ctx, ActionId id) {
  auto& lib = ctx.lib();
  if (!total) {
    // Pins sent to a board that is not there stay behind, and the drained boards would then be
    // deleted under them.
    auto target = lib.get_board(target_id);
    if (!target) {
      LOG_ERROR("Error: library error: {}", target.error().text());
      return ActionStep::Continue;
    }
    if (!*target) {
      LOG_ERROR("Error merge boards: no board {} to merge into", target_id);
      error(ctx, id, std::string(kNoTargetBoard));
      return ActionStep::Done;
    }
    std::int64_t sum = 0;
    for (const std::int64_t board_id : boards) {
      auto board = lib.get_board(board_id);
      if (!board) {
        LOG_ERROR("Error: library error: {}", board.error().text());
        return ActionStep::Continue;
      }
      if (*board) sum += (*board)->pin_count;
    }
    total = static_cast<std::uint64_t>(std::max<std::int64_t>(sum, 0));
    (void)lib.pause_sync();
    sync_paused = true;
    return ActionStep::Continue;
  }

  if (queue.size() < kRefillBelow && cursor < boards.size()) {
    const auto query = tuvel_library::store::Query::builder()
                           .board(boards[cursor])
                           .offset(below_pin)
                           .limit(kReadLimit)
                           .build();
    auto pins = lib.search_pins(query);
    if (!pins) {
      LOG_ERROR("Error get_board_pins: library error: {}", pins.error().text());
      return ActionStep::Continue;
    }
    if (pins->size() < static_cast<std::size_t>(kReadLimit)) {
      ++cursor;
      below_pin.reset();
    } else {
      // Newest first: the next read starts below the last pin of this one, so a pin that stays
      // on the board (its move failed) is never read again.
      below_pin = pins->back().id;
    }
    for (const auto& pin : *pins) queue.push_back(pin.id);
    if (queue.size() < kRefillBelow) return ActionStep::Continue;
  }

  if (done == 0) update_progress(ctx, id, *total, 0, false);
  for (int i = 0; i < kMovesPerStep; ++i) {
    if (queue.empty()) {
      update_progress(ctx, id, *total, done, true);
      for (const std::int64_t board_id : boards) {
        if (auto deleted = lib.delete_board(board_id, true); !deleted) {
          LOG_ERROR("Error deleting board: {}, error: {}", board_id, deleted.error().text());
        }
      }
      (void)lib.resume_sync();
      sync_paused = false;
      // No event brings pins into a list that has not loaded them: the page showing the target
      // board reloads to show the pins it gained.
      if (done > 0) ctx.schedule_refresh();
      return ActionStep::Done;
    }
    const std::int64_t pin = queue.front();
    queue.pop_front();
    if (auto moved = lib.move_pin(pin, target_id); !moved) {
      LOG_ERROR("Error move pin: {}", moved.error().debug());
    }
    ++done;
    update_progress(ctx, id, *total, done, false);
  }
  return ActionStep::Continue;
}

void MergeBoardsAction::on_abort(EventContext& ctx, ActionId id) {
  Action::on_abort(ctx, id);
  // Sync stays paused only while this action runs.
  if (sync_paused) {
    (void)ctx.lib().resume_sync();
    sync_paused = false;
  }
}

}  // namespace tuvel_core::library::actions
