// Export, master and thumbnail actions: they queue the jobs that do the file work.

#include "core/library/actions/job_actions.h"

#include <vector>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/log_error.h"
#include "library/library.h"

namespace tuvel_core::library::actions {

namespace {

// These three names stand at file scope because each is used twice: by the action's schedule for a
// failed job, and through log_target by BatchAction::poll for a failed read.
constexpr std::string_view kExportPin = "tuvel_core::library::actions::export_pin";
constexpr std::string_view kDownloadMaster = "tuvel_core::library::actions::download_master";
constexpr std::string_view kRefreshThumbs = "tuvel_core::library::actions::refresh_thumbs";

}  // namespace

// Seven boards take two steps: five in the first, then two and the closing progress in the second.
// Exactly five also take two, since the empty queue is noticed only at the start of a round. An
// empty list finishes at once with a total of 0.
ActionStep ExportBoardAction::poll(EventContext& ctx, ActionId id) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::export_board";
  for (int i = 0; i < 5; ++i) {
    if (queue.empty()) {
      update_progress(ctx, id, total, done, true);
      return ActionStep::Done;
    }
    const std::int64_t board = queue.front();
    queue.pop_front();
    if (auto r = ctx.lib().export_board(board, path); !r) {
      LOG_ERROR("Error export board: {}", r.error().debug());
    }
    // Counts failed boards too, so done reaches total; a board already popped is not tried again.
    ++done;
    update_progress(ctx, id, total, done, false);
  }
  return ActionStep::Continue;
}

// With a batch size of 1,000, 2,500 pins go out as 1,000, 1,000 and 500, and the short batch ends
// the action. With 2,000 pins, a third step reads nothing and ends it without a job.
ActionStep BatchAction::poll(EventContext& ctx, ActionId) {
  std::vector<std::int64_t> batch;
  const std::size_t size = batch_size();
  while (batch.size() < size) {
    auto next = selection.next(ctx);
    if (!next) {
      // The batch read so far still goes; the rest of the selection cannot be read.
      log_error(log_target(), "Failed to read the selected pins: {}", next.error().display());
      if (!batch.empty()) schedule(ctx, std::move(batch));
      return ActionStep::Done;
    }
    // An empty optional inside a successful result marks the end of the selection, unlike the
    // error handled above.
    if (!*next) break;
    batch.push_back(**next);
  }
  if (batch.empty()) return ActionStep::Done;
  // Has to be read before the move below, after which the vector's size can't be relied on.
  const bool full = batch.size() == size;
  schedule(ctx, std::move(batch));
  return full ? ActionStep::Continue : ActionStep::Done;
}

void ExportPinAction::schedule(EventContext& ctx, std::vector<std::int64_t> batch) {
  if (auto r = ctx.lib().export_pins(std::move(batch), path); !r) {
    log_error(kExportPin, "Error export pins: {}", r.error().debug());
  }
}
std::string_view ExportPinAction::log_target() const { return kExportPin; }

void DownloadMasterAction::schedule(EventContext& ctx, std::vector<std::int64_t> batch) {
  if (auto r = ctx.lib().download_masters(std::move(batch), false); !r) {
    log_error(kDownloadMaster, "Error download masters: {}", r.error().debug());
  }
}
std::string_view DownloadMasterAction::log_target() const { return kDownloadMaster; }

void RefreshThumbsAction::schedule(EventContext& ctx, std::vector<std::int64_t> batch) {
  // Taking only the front is enough because batch_size is 1 and poll does not pass an empty batch;
  // a larger size would drop the other pins.
  if (auto r = ctx.lib().refresh_thumb(batch.front()); !r) {
    log_error(kRefreshThumbs, "Error refresh thumb: {}", r.error().debug());
  }
}
std::string_view RefreshThumbsAction::log_target() const { return kRefreshThumbs; }

ActionStep ClearMastersAction::poll(EventContext& ctx, ActionId) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::clear_masters";
  if (auto r = ctx.lib().clear_masters(level); !r) {
    LOG_ERROR("Failed to clear masters: {}", r.error().text());
  }
  return ActionStep::Done;
}

}  // namespace tuvel_core::library::actions
