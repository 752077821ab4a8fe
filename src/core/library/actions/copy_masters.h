#pragma once

// Copies the master files of a selection of pins to the clipboard as a file list: the first step
// reads the pins, masters that are not on the disk are downloaded by one job first, and the
// outcome goes to the user in "/notifications".

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/library/actions/pasteboard.h"
#include "core/library/selection.h"
#include "core/router/action.h"
#include "library/store/pin.h"

namespace tuvel_core::library::actions {

// One copy takes at most this many pins.
inline constexpr std::size_t kMaxCopiedPins = 1000;

struct PasteboardWriteMastersAction final : Action {
  PasteboardWriteMastersAction(selection::PinSelection pins, bool drag)
      : selection(std::move(pins)), drag(drag) {}

  selection::PinSelection selection;
  // The ids in the order the selection gave them.
  std::vector<std::int64_t> selected_ids;
  // The pins found for `selected_ids`; empty while collecting.
  std::unordered_map<std::int64_t, tuvel_library::models::Pin> pins_by_id;
  // Pins whose master is to be downloaded before the copy, in selection order.
  std::vector<std::int64_t> missing_masters;
  std::optional<std::int64_t> download_task;
  // Kept from the message; the copy is the same either way.
  bool drag = false;
  // The clipboard helper to run; none: tuvel-native beside the running program.
  std::optional<pasteboard::Helper> helper;

  ActionStep poll(EventContext& ctx, ActionId id) override;
  // The copy itself, the action's last piece of work.
  void write_pasteboard(EventContext& ctx, ActionId id);

 private:
  ActionStep collect(EventContext& ctx, ActionId id);
  ActionStep wait_for_download(EventContext& ctx, ActionId id);
};

}  // namespace tuvel_core::library::actions
