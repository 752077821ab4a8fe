/*
 * Gives actions their default behaviour: each report becomes a merge of a small object into the
 * action's own entry, so fields from earlier reports stay. Pause, resume, abort, progress and
 * error build that object and hand it to the virtual merge, which wraps it in a change for
 * ctx.swap. The data, error and command defaults touch no state and only pick the step handed
 * back.
 */
#include "core/router/action.h"

#include <utility>

#include "core/event_context.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::library::actions {

namespace {

json::Value one(std::string key, json::Value value) {
  json::Object object;
  object.emplace_back(std::move(key), std::move(value));
  return object;
}

}  // namespace

std::string action_path(ActionId id) {
  return std::string(tuvel_library::state_paths::kActions) + "/~i" + std::to_string(id);
}

ActionStep Action::on_data(EventContext&, ActionId, std::uint64_t, json::Value) {
  return ActionStep::Done;
}

ActionStep Action::on_error(EventContext&, ActionId, std::uint64_t, std::int64_t, std::string) {
  return ActionStep::Done;
}

ActionStep Action::on_command(EventContext&, ActionId, rpc::ActionCommand) {
  return ActionStep::Continue;
}

void Action::on_pause(EventContext& ctx, ActionId id) { merge(ctx, id, one("paused?", true)); }

void Action::on_resume(EventContext& ctx, ActionId id) { merge(ctx, id, one("paused?", false)); }

void Action::on_abort(EventContext& ctx, ActionId id) { merge(ctx, id, one("closed?", true)); }

void Action::merge(EventContext& ctx, ActionId id, json::Value value) {
  // Tested before the swap, so a null or an array sends no change at all.
  if (value.if_object() == nullptr) return;
  ctx.swap(tuvel_library::Change{tuvel_library::Change::Merge{action_path(id), std::move(value)}});
}

void Action::update_progress(EventContext& ctx, ActionId id, std::uint64_t total,
                             std::uint64_t done, bool finished) {
  json::Object progress;
  progress.emplace_back("done", done);
  progress.emplace_back("total", total);
  json::Object value;
  // An empty job, 0 of 0, counts as done even with finished false; 3 of 5 is done only when
  // finished is true.
  value.emplace_back("done?", finished || done == total);
  value.emplace_back("progress", std::move(progress));
  value.emplace_back("started?", true);
  merge(ctx, id, std::move(value));
}

void Action::error(EventContext& ctx, ActionId id, std::string message) {
  merge(ctx, id, one("error", std::move(message)));
}

}  // namespace tuvel_core::library::actions
