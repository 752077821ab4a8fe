// The action defaults and the executor: turn-taking, pause, resume, abort, waiting, commands and
// replies for ids that run and ids that do not.
#include "core/library/actions/executor.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/library/actions/action_fixture.h"

namespace tuvel_core::library::actions {
namespace {

using Strings = std::vector<std::string>;
using Tokens = std::vector<std::uint64_t>;
constexpr std::uint64_t kStep = 1003;
constexpr std::uint64_t kSync = 1001;

// Answers its steps from a script (Continue once it runs out) and notes every call.
class Scripted final : public Action {
 public:
  Scripted(std::string name, std::shared_ptr<Strings> log, std::deque<ActionStep> steps = {})
      : name_(std::move(name)), log_(std::move(log)), steps_(std::move(steps)) {}
  ~Scripted() override { log_->push_back(name_ + ".destroyed"); }

  ActionStep poll(EventContext&, ActionId) override {
    log_->push_back(name_ + ".poll");
    if (steps_.empty()) return ActionStep::Continue;
    const ActionStep step = steps_.front();
    steps_.pop_front();
    return step;
  }
  ActionStep on_command(EventContext& ctx, ActionId id, rpc::ActionCommand command) override {
    log_->push_back(name_ + ".on_command");
    if (command_answer) return *command_answer;
    return Action::on_command(ctx, id, std::move(command));
  }
  std::optional<ActionStep> command_answer;

 private:
  std::string name_;
  std::shared_ptr<Strings> log_;
  std::deque<ActionStep> steps_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  void push(ActionId id, std::string name, std::deque<ActionStep> steps = {}) {
    executor_.push(id, std::make_unique<Scripted>(std::move(name), log_, std::move(steps)));
  }
  Scripted* push_scripted(ActionId id, std::string name) {
    auto action = std::make_unique<Scripted>(std::move(name), log_);
    Scripted* raw = action.get();
    executor_.push(id, std::move(action));
    return raw;
  }
  void poll(int times = 1) {
    for (int i = 0; i < times; ++i) {
      EventContext ctx = fixture_.ctx();
      executor_.poll(ctx);
    }
  }
  void command(rpc::ActionCommand c) {
    EventContext ctx = fixture_.ctx();
    executor_.on_action_command(ctx, c.action_id(), std::move(c));
  }
  Strings calls() { return std::exchange(*log_, {}); }

  testing::ActionFixture fixture_;
  std::shared_ptr<Strings> log_ = std::make_shared<Strings>();
  ActionExecutor executor_{std::chrono::milliseconds(0)};
};

using C = rpc::ActionCommand;

TEST_F(ExecutorTest, ThreeActionsTakeTheirStepsRoundRobinAndAnEmptyQueueAsksForNoTurn) {
  poll();
  EXPECT_EQ(fixture_.idle(), Tokens{});
  push(1, "A");
  push(2, "B");
  push(3, "C");
  poll(7);
  EXPECT_EQ(calls(),
            (Strings{"A.poll", "B.poll", "C.poll", "A.poll", "B.poll", "C.poll", "A.poll"}));
  // Each turn asks for the next while ids wait.
  EXPECT_EQ(fixture_.idle(), Tokens(7, kStep));
  // A newcomer joins at the back.
  push(4, "D");
  poll(4);
  EXPECT_EQ(calls(), (Strings{"B.poll", "C.poll", "A.poll", "D.poll"}));
}

TEST_F(ExecutorTest, DoneDestroysTheActionInItsTurnAndASecondPushOfItsIdIsDiscarded) {
  push(1, "A", {ActionStep::Continue, ActionStep::Done});
  push(1, "A2");
  EXPECT_EQ(calls(), Strings{"A2.destroyed"});
  poll(3);
  EXPECT_EQ(calls(), (Strings{"A.poll", "A.poll", "A.destroyed"}));
  EXPECT_FALSE(executor_.contains(1));
  EXPECT_TRUE(executor_.queue().empty());
  // The third turn found nothing and asked for none.
  EXPECT_EQ(fixture_.idle(), Tokens{kStep});
  // The id is free again.
  push(1, "A3", {ActionStep::Done});
  poll();
  EXPECT_EQ(calls(), (Strings{"A3.poll", "A3.destroyed"}));
}

TEST_F(ExecutorTest, AbortWritesClosedDestroysAndTheTurnThatReachesTheIdTakesNoStep) {
  push(1, "A");
  push(2, "B");
  command(C{C::Abort{1}});
  EXPECT_EQ(calls(), Strings{"A.destroyed"});
  EXPECT_EQ(fixture_.changes(), Strings{R"(merge /actions/~i1 {"closed?":true})"});
  EXPECT_EQ(fixture_.idle(), (Tokens{kSync, kStep}));
  poll();  // drops 1
  EXPECT_EQ(calls(), Strings{});
  poll();
  EXPECT_EQ(calls(), Strings{"B.poll"});
}

TEST_F(ExecutorTest, APausedActionTakesNoStepUntilResumedAndThenWaitsInTheQueueOnce) {
  push(1, "A");
  push(2, "B");
  command(C{C::Pause{1}});
  EXPECT_TRUE(executor_.is_paused(1));
  EXPECT_EQ(fixture_.changes(), Strings{R"(merge /actions/~i1 {"paused?":true})"});
  poll(2);
  EXPECT_EQ(calls(), (Strings{"B.poll", "B.poll"}));
  command(C{C::Resume{1}});
  EXPECT_FALSE(executor_.is_paused(1));
  EXPECT_EQ(fixture_.changes(), Strings{R"(merge /actions/~i1 {"paused?":false})"});
  EXPECT_EQ(std::count(executor_.queue().begin(), executor_.queue().end(), 1u), 1);
  poll(2);
  EXPECT_EQ(calls(), (Strings{"B.poll", "A.poll"}));
}

TEST_F(ExecutorTest, APauseStepWaitsForACommandWhoseAnswerResumesIt) {
  Scripted* a = push_scripted(1, "A");
  poll();  // Continue
  calls();
  fixture_.idle();
  // The next step pauses.
  a->command_answer = ActionStep::Pause;
  command(C{C::RetryTasks{1, {7}}});
  EXPECT_EQ(calls(), Strings{"A.on_command"});
  EXPECT_TRUE(executor_.is_paused(1));
  EXPECT_EQ(fixture_.changes(), Strings{R"(merge /actions/~i1 {"paused?":true})"});
  // Its queued id from the Continue still waits: the pause by step result leaves it.
  a->command_answer = ActionStep::Resume;
  command(C{C::DeleteTasks{1, {7}}});
  EXPECT_FALSE(executor_.is_paused(1));
  EXPECT_EQ(fixture_.changes(), Strings{R"(merge /actions/~i1 {"paused?":false})"});
  EXPECT_EQ(fixture_.idle(), (Tokens{kSync, kStep, kSync, kStep}));
}

TEST_F(ExecutorTest, TheDefaultsAnswerCommandsWithContinueAndRepliesWithDone) {
  push(1, "A");
  // retry_tasks: polled again, queued a second time behind the waiting id.
  command(C{C::RetryTasks{1, {3}}});
  EXPECT_EQ(executor_.queue(), (std::deque<ActionId>{1, 1}));
  EXPECT_EQ(fixture_.changes(), Strings{});
  // A reply or an error ends the action with nothing written.
  push(2, "B");
  push(3, "C");
  EventContext ctx = fixture_.ctx();
  executor_.on_remote_response(ctx, 2, 9, json::Value("data"));
  executor_.on_remote_error(ctx, 3, 9, -1, "failed");
  EXPECT_FALSE(executor_.contains(2));
  EXPECT_FALSE(executor_.contains(3));
  EXPECT_EQ(fixture_.changes(), Strings{});
}

TEST_F(ExecutorTest, CommandsAndRepliesForAnIdThatRunsNothingChangeNothing) {
  push(1, "A");
  fixture_.idle();
  EventContext ctx = fixture_.ctx();
  for (C c : {C{C::Abort{5}}, C{C::Pause{5}}, C{C::Resume{5}}, C{C::RetryTasks{5, {1}}},
              C{C::DeleteTasks{5, {1}}}}) {
    executor_.on_action_command(ctx, 5, std::move(c));
  }
  executor_.on_remote_response(ctx, 5, 1, json::Value(1));
  executor_.on_remote_error(ctx, 5, 1, 2, "x");
  EXPECT_EQ(calls(), Strings{});
  EXPECT_EQ(fixture_.changes(), Strings{});
  EXPECT_EQ(fixture_.idle(), Tokens{});
  EXPECT_EQ(executor_.queue(), std::deque<ActionId>{1});
}

TEST_F(ExecutorTest, AWaitingActionSitsOutUntilItsTimerAndTakesNoTurnMeanwhile) {
  ActionExecutor executor{std::chrono::milliseconds(60'000)};
  executor.push(1, std::make_unique<Scripted>("A", log_, std::deque{ActionStep::Wait}));
  EventContext ctx = fixture_.ctx();
  executor.poll(ctx);
  EXPECT_TRUE(executor.queue().empty());
  // No idle turn: a timer of the step token, a minute on.
  EXPECT_EQ(fixture_.idle(), Tokens{});
  EXPECT_EQ(fixture_.timers(), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{kStep, 60}}));
  // A turn before its time steps nothing and asks for the timer again.
  executor.poll(ctx);
  EXPECT_EQ(calls(), Strings{"A.poll"});
  EXPECT_EQ(fixture_.timers(), (std::vector<std::pair<std::uint64_t, std::int64_t>>{{kStep, 60}}));

  // Once the wait has passed, the timer's turn steps it again.
  push(2, "B", {ActionStep::Wait, ActionStep::Done});
  poll();
  EXPECT_TRUE(executor_.queue().empty());
  poll();
  EXPECT_EQ(calls(), (Strings{"B.poll", "B.poll", "B.destroyed"}));
  // Aborted while it waits: the wake finds no action.
  push(3, "C", {ActionStep::Wait});
  poll();
  command(C{C::Abort{3}});
  poll();
  EXPECT_EQ(calls(), (Strings{"C.poll", "C.destroyed"}));
}

TEST(ActionDefaults, ProgressMergeAndErrorWriteTheirKeysIntoTheEntry) {
  testing::ActionFixture fixture;
  struct Probe final : Action {
    ActionStep poll(EventContext&, ActionId) override { return ActionStep::Done; }
  } action;
  EventContext ctx = fixture.ctx();
  action.update_progress(ctx, 42, 0, 0, false);
  action.update_progress(ctx, 42, 5, 3, true);
  action.update_progress(ctx, 42, 5, 3, false);
  action.error(ctx, 42, "");
  action.merge(ctx, 42, json::Value("text"));
  action.merge(ctx, 42, json::Value(7));
  action.merge(ctx, 42, json::Value(json::Array{}));
  action.merge(ctx, 42, json::Value(nullptr));
  EXPECT_EQ(
      fixture.changes(),
      (Strings{
          R"(merge /actions/~i42 {"done?":true,"progress":{"done":0,"total":0},"started?":true})",
          R"(merge /actions/~i42 {"done?":true,"progress":{"done":3,"total":5},"started?":true})",
          R"(merge /actions/~i42 {"done?":false,"progress":{"done":3,"total":5},"started?":true})",
          R"(merge /actions/~i42 {"error":""})",
      }));
  // Four edits, one sync turn; after it, the next edit asks again.
  EXPECT_EQ(fixture.idle(), Tokens{kSync});
  action.on_pause(ctx, 42);
  EXPECT_EQ(fixture.idle(), Tokens{kSync});
  // Anything but an object asks for no sync.
  fixture.changes();
  action.merge(ctx, 42, json::Value(1));
  EXPECT_EQ(fixture.idle(), Tokens{});
}

}  // namespace
}  // namespace tuvel_core::library::actions
