/*
 * Ends an action at its first poll, with one text built from its two fields going to both the log
 * and the entry.
 */
#include "core/library/actions/unavailable.h"

#include <fmt/format.h>

#include "base/log.h"

namespace tuvel_core::library::actions {

namespace {
constexpr std::string_view kLogTarget = "tuvel_core::library::actions";
}

ActionStep UnavailableAction::poll(EventContext& ctx, ActionId id) {
  std::string text =
      fmt::format("{} is not available in this build: {} is missing", method, missing);
  // Logged first, because the call below moves the text away.
  LOG_ERROR("{} (action {})", text, id);
  error(ctx, id, std::move(text));
  return ActionStep::Done;
}

}  // namespace tuvel_core::library::actions
