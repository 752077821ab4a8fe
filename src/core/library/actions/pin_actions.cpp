// Moving, deleting and editing pins, and filling or emptying virtual boards.

#include "core/library/actions/pin_actions.h"

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/log_error.h"
#include "library/library.h"
#include "library/store/database.h"

namespace tuvel_core::library::actions {

namespace store = tuvel_library::store;

namespace {

constexpr int kPinsPerStep = 5;

constexpr std::string_view kMovePin = "tuvel_core::library::actions::move_pin";
constexpr std::string_view kDeletePin = "tuvel_core::library::actions::delete_pin";
constexpr std::string_view kAddToVboard = "tuvel_core::library::actions::add_to_vboard";
constexpr std::string_view kRemoveFromVboard = "tuvel_core::library::actions::remove_from_vboard";
constexpr std::string_view kDescription = "tuvel_core::library::actions::update_pin_description";
constexpr std::string_view kLink = "tuvel_core::library::actions::update_pin_link";
constexpr std::string_view kPinTags = "tuvel_core::library::actions::update_pin_tags";

// Up to `limit` next pins of the selection. A selection that cannot be read gives its error
// beside the pins taken before it; `exhausted` says that it has no more pins.
struct Taken {
  std::vector<std::int64_t> pins;
  bool exhausted = false;
  std::optional<error::Error> failure;
};

Taken take(PinSelection& selection, EventContext& ctx, int limit) {
  Taken taken;
  while (taken.pins.size() < static_cast<std::size_t>(limit)) {
    auto next = selection.next(ctx);
    if (!next) {
      taken.failure = std::move(next.error());
      break;
    }
    if (!*next) {
      taken.exhausted = true;
      break;
    }
    taken.pins.push_back(**next);
  }
  return taken;
}

// The selection's read failure is logged and written as the action's error; the action ends.
void read_failed(Action& action, EventContext& ctx, ActionId id, std::string_view target,
                 const error::Error& e) {
  log_error(target, "Failed to read the selected pins: {}", e.display());
  action.error(ctx, id, "读取所选图片失败");
}

}  // namespace

// The step's pins are written together (one transaction for the lot, see apply), then reported
// one by one as a pin-by-pin step reports them; the state tree gets the same writes in the same
// order, and a crash before the commit leaves every pin of the step as it was. A power cut may
// lose the last steps' commits until the action's end puts them on the disk.
ActionStep PinProgressAction::poll(EventContext& ctx, ActionId id) {
  if (done == 0) update_progress(ctx, id, total, 0, false);
  Taken taken = take(selection, ctx, kPinsPerStep);
  const std::uint64_t failed_before = failed;
  if (!taken.pins.empty()) {
    const store::Database::Unsynced unsynced(store::Database::Unsynced::Use::Edits);
    apply(ctx, taken.pins);
  }
  for (std::size_t i = 0; i < taken.pins.size(); ++i) {
    ++done;
    update_progress(ctx, id, total, done, false);
  }
  if (failed != failed_before) {
    json::Object report;
    report.emplace_back("error", failure_.value_or(std::string()));
    report.emplace_back("failed_pins", failed);
    merge(ctx, id, json::Value(std::move(report)));
  }
  if (taken.failure || taken.exhausted) flush(ctx);
  if (taken.failure) {
    read_failed(*this, ctx, id, log_target(), *taken.failure);
    return ActionStep::Done;
  }
  if (taken.exhausted) {
    update_progress(ctx, id, total, done, true);
    return ActionStep::Done;
  }
  return ActionStep::Continue;
}

void PinProgressAction::refused(std::string text) {
  ++failed;
  if (!failure_) failure_ = std::move(text);
}

// The steps' commits do not wait for the disk; the action's end does, before it is reported.
void PinProgressAction::flush(EventContext& ctx) {
  if (auto r = ctx.lib().flush_edits(); !r) {
    log_error(log_target(), "Failed to write the edits to disk: {}", r.error().debug());
  }
}

void DeletePinAction::apply(EventContext& ctx, std::span<const std::int64_t> pins) {
  for (const auto& r : ctx.lib().delete_pins(pins)) {
    if (!r) {
      log_error(kDeletePin, "Error deleting pin: {}", r.error().debug());
      refused(r.error().text());
    }
  }
}
std::string_view DeletePinAction::log_target() const { return kDeletePin; }

void AddToVBoardAction::apply(EventContext& ctx, std::span<const std::int64_t> pins) {
  for (const std::int64_t pin : pins) {
    if (auto r = ctx.lib().add_to_vboard(pin, vboard_id); !r) {
      log_error(kAddToVboard, "Error add pin: {} to vboard: {}, error: {}", pin, vboard_id,
                r.error().text());
      refused(r.error().text());
    }
  }
}
std::string_view AddToVBoardAction::log_target() const { return kAddToVboard; }

void RemoveFromVBoardAction::apply(EventContext& ctx, std::span<const std::int64_t> pins) {
  for (const std::int64_t pin : pins) {
    if (auto r = ctx.lib().remove_from_vboard(pin, vboard_id); !r) {
      log_error(kRemoveFromVboard, "Error remove pin: {} from vboard: {}, error: {}", pin,
                vboard_id, r.error().text());
      refused(r.error().text());
    }
  }
}
std::string_view RemoveFromVBoardAction::log_target() const { return kRemoveFromVboard; }

ActionStep MovePinAction::poll(EventContext& ctx, ActionId id) {
  if (board_id != -1) {
    // A pin moved to a board that is not there would be counted as moved while it stays.
    if (!board_found) {
      auto board = ctx.lib().get_board(board_id);
      if (!board) {
        log_error(kMovePin, "Error move pin: {}", board.error().debug());
        error(ctx, id, board.error().text());
        return ActionStep::Done;
      }
      if (!*board) {
        log_error(kMovePin, "Error move pin: no board {} to move to", board_id);
        error(ctx, id, std::string(kNoTargetBoard));
        return ActionStep::Done;
      }
      board_found = true;
    }
    return PinProgressAction::poll(ctx, id);
  }
  if (!board_title) {
    log_error(kMovePin, "Error move pin: no board to move to (board -1 without a title)");
    error(ctx, id, std::string(kNoTargetBoard));
    return ActionStep::Done;
  }
  auto board =
      ctx.lib().create_board(*board_title, std::nullopt, false, std::nullopt, std::nullopt);
  if (!board) {
    error(ctx, id, board.error().text());
    return ActionStep::Done;
  }
  board_id = board->id;
  board_found = true;
  return ActionStep::Continue;
}

void MovePinAction::apply(EventContext& ctx, std::span<const std::int64_t> pins) {
  for (const auto& r : ctx.lib().move_pins(pins, board_id)) {
    if (!r) {
      log_error(kMovePin, "Error move pin: {}", r.error().debug());
      refused(r.error().text());
    }
  }
}
std::string_view MovePinAction::log_target() const { return kMovePin; }

ActionStep PinEditAction::poll(EventContext& ctx, ActionId id) {
  for (int i = 0; i < kPinsPerStep; ++i) {
    Taken taken = take(selection, ctx, 1);
    if (taken.failure) {
      read_failed(*this, ctx, id, log_target(), *taken.failure);
      return ActionStep::Done;
    }
    if (taken.exhausted) return ActionStep::Done;
    apply(ctx, taken.pins.front());
  }
  return ActionStep::Continue;
}

void UpdatePinDescriptionAction::apply(EventContext& ctx, std::int64_t pin) {
  if (auto r = ctx.lib().update_pin_description(pin, description); !r) {
    log_error(kDescription, "Error update pin description: {}", r.error().debug());
  }
}
std::string_view UpdatePinDescriptionAction::log_target() const { return kDescription; }

void UpdatePinLinkAction::apply(EventContext& ctx, std::int64_t pin) {
  if (auto r = ctx.lib().update_pin_link(pin, link); !r) {
    log_error(kLink, "Error update pin link: {}", r.error().debug());
  }
}
std::string_view UpdatePinLinkAction::log_target() const { return kLink; }

void UpdatePinTagsAction::apply(EventContext& ctx, std::int64_t pin) {
  if (auto r = ctx.lib().update_pin_tags(pin, tags, add); !r) {
    log_error(kPinTags, "Error update pin tags: {}", r.error().debug());
  }
}
std::string_view UpdatePinTagsAction::log_target() const { return kPinTags; }

ActionStep EmptyVBoardAction::poll(EventContext& ctx, ActionId) {
  (void)ctx.lib().empty_vboard(vboard_id);
  return ActionStep::Done;
}

}  // namespace tuvel_core::library::actions
