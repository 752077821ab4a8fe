#pragma once

// A user action: work the front end started with an "action" message, advanced by the executor
// one short step per idle turn on the main thread. It reports in its own entry of the state tree,
// "/actions/~i" and its id, always by merging into that entry. Every operation but `poll` has a
// default; the defaults of the reporting operations all end in `merge`.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "core/rpc/action_command.h"

namespace tuvel_core {
struct EventContext;
}

namespace tuvel_core::library::actions {

namespace json = tuvel_base::json;

using ActionId = std::uint64_t;

// What the executor does after a step.
enum class ActionStep : std::uint8_t {
  // Ended: removed and destroyed.
  Done = 0,
  // Polled again: to the back of the queue.
  Continue = 1,
  // Waits for the user: marked paused, not queued.
  Pause = 2,
  // Goes on after a pause: unmarked and queued.
  Resume = 3,
  // Waits for work elsewhere: polled again once the executor's wait has passed, so an action
  // that follows a background task takes no idle turn of its own until then.
  Wait = 4,
};

// "/actions/~i" and the id in decimal.
std::string action_path(ActionId id);

// The error of a move or a merge whose target board does not exist.
inline constexpr std::string_view kNoTargetBoard = "没有目标画板";

class Action {
 public:
  virtual ~Action() = default;

  virtual ActionStep poll(EventContext& ctx, ActionId id) = 0;
  // A remote reply addressed to the action: discarded, Done.
  virtual ActionStep on_data(EventContext& ctx, ActionId id, std::uint64_t token, json::Value data);
  // A remote error addressed to the action: discarded, Done.
  virtual ActionStep on_error(EventContext& ctx, ActionId id, std::uint64_t token,
                              std::int64_t code, std::string message);
  // retry_tasks or delete_tasks: discarded, Continue.
  virtual ActionStep on_command(EventContext& ctx, ActionId id, rpc::ActionCommand command);
  // {"paused?": true}.
  virtual void on_pause(EventContext& ctx, ActionId id);
  // {"paused?": false}.
  virtual void on_resume(EventContext& ctx, ActionId id);
  // {"closed?": true}; called just before the executor destroys the action.
  virtual void on_abort(EventContext& ctx, ActionId id);
  // Merges an object into the action's entry; anything but an object records nothing.
  virtual void merge(EventContext& ctx, ActionId id, json::Value value);
  // {"progress": {"done", "total"}, "started?": true, "done?": finished or done == total}.
  virtual void update_progress(EventContext& ctx, ActionId id, std::uint64_t total,
                               std::uint64_t done, bool finished);
  // {"error": message}; does not end the action.
  virtual void error(EventContext& ctx, ActionId id, std::string message);
};

}  // namespace tuvel_core::library::actions
