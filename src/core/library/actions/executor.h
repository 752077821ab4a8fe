#pragma once

// Every running user action of the core, and whose step comes next. One action takes one step
// per idle turn of token 1003, round robin in queue order; commands and remote replies go to the
// action they name at once. The executor writes nothing itself: every state write is an action
// operation's. Main thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/json/value.h"
#include "core/router/action.h"
#include "core/rpc/action_command.h"
#include "rpc/peer.h"

namespace tuvel_core::library::actions {

// How long an action that answered Wait sits out before its next step.
inline constexpr std::chrono::milliseconds kWaitInterval{250};

class ActionExecutor {
 public:
  explicit ActionExecutor(std::chrono::milliseconds wait = kWaitInterval) : wait_(wait) {}

  // A second action under the id of a running one is destroyed; the running one keeps its place.
  void push(ActionId id, std::unique_ptr<Action> action);
  // One step of the action at the front of the queue (a queued id whose action has gone is
  // dropped); asks for the next turn while ids wait.
  void poll(EventContext& ctx);
  void on_action_command(EventContext& ctx, ActionId id, rpc::ActionCommand command);
  void on_remote_response(EventContext& ctx, ActionId id, std::uint64_t token, json::Value data);
  void on_remote_error(EventContext& ctx, ActionId id, std::uint64_t token, std::int64_t code,
                       std::string message);

  bool contains(ActionId id) const { return actions_.contains(id); }
  bool is_paused(ActionId id) const { return paused_.contains(id); }
  std::size_t size() const { return actions_.size(); }
  // Ids waiting for a step, front first.
  const std::deque<ActionId>& queue() const { return queue_; }

 private:
  struct Waiting {
    ActionId id;
    tuvel_rpc::Clock::time_point due;
  };

  void after_poll(EventContext& ctx, ActionId id, ActionStep step);
  void remove(ActionId id);
  // Moves the waiting ids whose time has come to the back of the queue.
  void wake_due();
  void schedule_if_queued(EventContext& ctx) const;

  std::chrono::milliseconds wait_;
  std::unordered_map<ActionId, std::unique_ptr<Action>> actions_;
  std::deque<ActionId> queue_;
  std::unordered_set<ActionId> paused_;
  // Oldest first; every entry has the same wait, so the due times rise.
  std::deque<Waiting> waiting_;
};

}  // namespace tuvel_core::library::actions
