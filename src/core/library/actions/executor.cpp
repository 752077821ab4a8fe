/*
 * Runs actions in turns, one step of one action per turn, so that long work shares the event loop.
 * `actions_` owns the actions, while `queue_`, `waiting_` and `paused_` hold only ids. `poll`
 * takes the front id, and `after_poll` files it according to the step's result; answers to
 * commands and remote replies go through the same filing. `push` requests no turn itself, so its
 * caller has to.
 */
#include "core/library/actions/executor.h"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/event_context.h"
#include "core/idle_token.h"
#include "library/event_loop/event_loop.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::uint64_t kStepToken = token_value(IdleToken::ActionStep);

}  // namespace

void ActionExecutor::push(ActionId id, std::unique_ptr<Action> action) {
  // A second action under a known id is dropped, and the first keeps running.
  if (actions_.contains(id)) return;
  actions_.emplace(id, std::move(action));
  queue_.push_back(id);
}

void ActionExecutor::poll(EventContext& ctx) {
  // Due ids join the back of the queue first, so they can be picked in this same turn.
  wake_due();
  if (queue_.empty()) {
    // A turn ahead of the waiting ids' time (a timer that fired early): ask again for theirs.
    if (!waiting_.empty()) ctx.event_loop.schedule_timer(waiting_.front().due, kStepToken);
    return;
  }
  // Taken out before the step, so that the result alone decides where the id goes next. An id
  // whose action was removed is skipped.
  const ActionId id = queue_.front();
  queue_.pop_front();
  if (auto it = actions_.find(id); it != actions_.end()) {
    // The step may not remove its own action: `after_poll` does, once it has returned.
    const ActionStep step = it->second->poll(ctx, id);
    after_poll(ctx, id, step);
  }
  schedule_if_queued(ctx);
}

// The id must still have its action: `at` throws for an unknown one.
void ActionExecutor::after_poll(EventContext& ctx, ActionId id, ActionStep step) {
  switch (step) {
    case ActionStep::Continue:
      queue_.push_back(id);
      break;
    case ActionStep::Pause:
      paused_.insert(id);
      actions_.at(id)->on_pause(ctx, id);
      break;
    case ActionStep::Resume:
      paused_.erase(id);
      queue_.push_back(id);
      actions_.at(id)->on_resume(ctx, id);
      break;
    case ActionStep::Done:
      remove(id);
      break;
    case ActionStep::Wait: {
      // Appending with the same delay each time keeps the earliest due time in front, which
      // `wake_due` relies on.
      const auto due = tuvel_rpc::Clock::now() + wait_;
      waiting_.push_back(Waiting{id, due});
      // The timer's turn is the executor's: it wakes the ids that are due, then steps.
      ctx.event_loop.schedule_timer(due, kStepToken);
      break;
    }
  }
}

void ActionExecutor::on_action_command(EventContext& ctx, ActionId id, rpc::ActionCommand command) {
  auto it = actions_.find(id);
  if (it == actions_.end()) return;
  Action& action = *it->second;
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, rpc::ActionCommand::Abort>) {
          action.on_abort(ctx, id);
          remove(id);
        } else if constexpr (std::is_same_v<C, rpc::ActionCommand::Pause>) {
          // A paused action takes no step until it is resumed, and then waits in the queue once.
          std::erase(queue_, id);
          // Otherwise `wake_due` would put the paused id back into the queue.
          std::erase_if(waiting_, [id](const Waiting& w) { return w.id == id; });
          paused_.insert(id);
          action.on_pause(ctx, id);
        } else if constexpr (std::is_same_v<C, rpc::ActionCommand::Resume>) {
          paused_.erase(id);
          queue_.push_back(id);
          action.on_resume(ctx, id);
        } else {
          // `c` is used for its type alone, so the whole command can be moved on.
          after_poll(ctx, id, action.on_command(ctx, id, std::move(command)));
        }
      },
      command.value);
  schedule_if_queued(ctx);
}

void ActionExecutor::on_remote_response(EventContext& ctx, ActionId id, std::uint64_t token,
                                        json::Value data) {
  auto it = actions_.find(id);
  if (it == actions_.end()) return;
  after_poll(ctx, id, it->second->on_data(ctx, id, token, std::move(data)));
  schedule_if_queued(ctx);
}

void ActionExecutor::on_remote_error(EventContext& ctx, ActionId id, std::uint64_t token,
                                     std::int64_t code, std::string message) {
  auto it = actions_.find(id);
  if (it == actions_.end()) return;
  after_poll(ctx, id, it->second->on_error(ctx, id, token, code, std::move(message)));
  schedule_if_queued(ctx);
}

// Ids left in `queue_` or `waiting_` are harmless: `poll` finds no action for them.
void ActionExecutor::remove(ActionId id) {
  actions_.erase(id);
  paused_.erase(id);
}

void ActionExecutor::wake_due() {
  const auto now = tuvel_rpc::Clock::now();
  // With due times 10, 12 and 15 and the clock at 12, the first two are woken and the loop stops.
  while (!waiting_.empty() && waiting_.front().due <= now) {
    queue_.push_back(waiting_.front().id);
    waiting_.pop_front();
  }
}

void ActionExecutor::schedule_if_queued(EventContext& ctx) const {
  // Waiting ids alone ask for no idle turn; their timer brings the next one.
  if (!queue_.empty()) ctx.event_loop.schedule_idle(kStepToken);
}

}  // namespace tuvel_core::library::actions
