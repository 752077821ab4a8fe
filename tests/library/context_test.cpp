// The run-time context: its missing handles, the scheduling rules of the core and of a worker
// process, progress reports and the bookkeeping its copies share.

#include "library/context/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/panic.h"
#include "library/context/context_builder.h"
#include "library/event_loop/event.h"
#include "library/store/library_db.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_library {
namespace {

using jobs::Job;
namespace job = jobs::job;

// Turns a panic into text that can be compared. This relies on a panic being thrown, not ending
// the process; an exception of another type passes through and fails the test.
std::string fatal_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const tuvel_base::Panic& p) {
    return p.message();
  }
  return "(no failure)";
}

// Contexts made by builder() work on the fixture's one database and one scheduler, so whatever
// they schedule can be looked up from the test.
class ContextTest : public testing::LibraryDb {
 protected:
  ContextTest() : scheduler_(db()) {}

  // A test adds further parts, such as the account holder or the event bus, before build(); a part
  // not added stays a missing handle.
  ContextBuilder builder(bool worker = false) {
    return std::move(ContextBuilder(worker, config::Config(db(), Preferences(dir_.path())))
                         .db(db())
                         .scheduler(scheduler_));
  }

  // A task of the job whose cascade flag is as given.
  static models::Task task(bool cascade) {
    models::Task t =
        jobs::Scheduler::init_task(models::Task::default_task(), Job{job::Sync{}}.cascade(cascade));
    // The progress events below carry this id, together with the name of the Sync job.
    t.id = 5;
    return t;
  }

  // Where a scheduled id went: "none" (0), "memory", "stored" or "stored queued".
  std::string where(const std::expected<std::int64_t, error::Error>& id) {
    if (!id) return "error " + id.error().text();
    if (*id == 0) return "none";
    std::string out;
    // The scheduler's memory is asked first, then the table. A job scheduled by the core has a row
    // and an entry in the queue, which gives "stored queued".
    if (scheduler_.get_transient_task(*id)) {
      out = "memory";
    } else if (auto row = db().get_task(*id); row && *row) {
      out = "stored";
    }
    // Empties the queue without waiting, so that ids of one case do not reach the next. The answer
    // can be had once per id: asked again, the same id would no longer be queued.
    while (auto queued = scheduler_.next_task(std::chrono::nanoseconds(0))) {
      if (*queued == *id) out += " queued";
    }
    return out;
  }

  jobs::Scheduler scheduler_;
};

TEST_F(ContextTest, AMissingHandleIsFatalAndNamesIt) {
  const Context empty =
      ContextBuilder(false, config::Config(db(), Preferences(dir_.path()))).build();
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { (void)empty.db(); }, "Database is not initialized"},
      {[&] { (void)empty.scheduler(); }, "Scheduler is not initialized"},
      {[&] { (void)empty.thumb_store(); }, "ThumbStore is not initialized"},
      {[&] { (void)empty.file_hasher(); }, "FileHasher is not initialized"},
      {[&] { (void)empty.sync(); }, "Synchronizer is not initialized"},
      {[&] { (void)empty.indexing(); }, "Indexing is not initialized"},
      {[&] { (void)empty.auth(); }, "Authenticator is not initialized"},
      {[&] { (void)empty.client(); }, "Http Client is not initialized"},
      {[&] { (void)empty.websocket(); }, "WebSocket Client is not initialized"},
  };
  for (const auto& [ask, text] : cases) EXPECT_EQ(fatal_text(ask), text);
  // These two must fail as well, but their text is not fixed here.
  EXPECT_NE(fatal_text([&] { (void)empty.event_bus(); }), "(no failure)");
  EXPECT_NE(fatal_text([&] { (void)empty.current_task(); }), "(no failure)");
}

TEST_F(ContextTest, OfflineMeansAnAccountHolderWithoutAnAccount) {
  EXPECT_FALSE(builder().build().is_in_offline_mode()) << "no account holder";
  Authenticator auth(db());
  const Context context = builder().auth(auth).build();
  EXPECT_TRUE(context.is_in_offline_mode());
  tuvel_nuvolk::models::Auth account;
  account.access_token = "a";
  account.user_id = 3;
  // The account is saved after the context was built, and the context still sees it: the mode is
  // worked out when asked, not at build time.
  ASSERT_TRUE(auth.save_auth(account));
  EXPECT_FALSE(context.is_in_offline_mode());
}

TEST_F(ContextTest, SchedulingFollowsTheProcessAndTheCascadeFlag) {
  // The copies of core differ from it in their task alone: core has none, one copy has a task that
  // forbids follow-ups and one a task that allows them. The worker's task allows them, so its
  // results come from the process rule.
  Context core = builder().build();
  Context no_cascade = core;
  no_cascade.set_task(task(false));
  Context cascade = core;
  cascade.set_task(task(true));
  Context worker = builder(true).build();
  worker.set_task(task(true));
  const Context unscheduled =
      ContextBuilder(false, config::Config(db(), Preferences(dir_.path()))).db(db()).build();

  // The pin makes each job a different one. Jobs for schedule_in_core get a priority because it
  // insists on one above 0, as the end of this test shows.
  const auto at_once = [](std::int64_t pin) { return Job{job::FetchThumb{pin}}.run(); };
  const auto for_core = [](std::int64_t pin) { return Job{job::FetchThumb{pin}}.priority(1); };
  struct Case {
    const Context* context;
    std::string rule;
    std::string where;
  };
  // Without a task, or with one that allows follow-ups, the core stores what it schedules. A task
  // that forbids them gives id 0 for all but schedule_in_core. A worker keeps its jobs in memory,
  // and again schedule_in_core alone stores. A missing scheduler is not fatal here, unlike a call
  // of scheduler(): the id is 0.
  const std::vector<Case> cases = {
      {&core, "schedule", "stored queued"},
      {&core, "maybe_schedule", "stored queued"},
      {&core, "schedule_transient", "memory queued"},
      {&core, "schedule_in_core", "stored"},
      {&cascade, "schedule", "stored queued"},
      {&no_cascade, "schedule", "none"},
      {&no_cascade, "maybe_schedule", "none"},
      {&no_cascade, "schedule_transient", "none"},
      {&no_cascade, "schedule_in_core", "stored"},
      {&worker, "schedule", "memory queued"},
      {&worker, "maybe_schedule", "memory queued"},
      {&worker, "schedule_transient", "memory queued"},
      {&worker, "schedule_in_core", "stored"},
      {&unscheduled, "schedule", "none"},
      {&unscheduled, "schedule_in_core", "none"},
  };
  std::int64_t pin = 1;
  for (const Case& c : cases) {
    // A new pin for each case, because maybe_schedule in the core hands back a stored task of the
    // same job, and a task left by an earlier case would change the answer.
    ++pin;
    std::expected<std::int64_t, error::Error> id =
        c.rule == "schedule"             ? c.context->schedule(at_once(pin))
        : c.rule == "maybe_schedule"     ? c.context->maybe_schedule(at_once(pin))
        : c.rule == "schedule_transient" ? c.context->schedule_transient(at_once(pin))
                                         : c.context->schedule_in_core(for_core(pin));
    EXPECT_EQ(where(id), c.where) << c.rule << " #" << pin;
  }
  EXPECT_EQ(unscheduled.reschedule(1, at_once(1)), false);

  // Once per job in the core: a stored task that has not failed stands for the next one.
  const std::int64_t first = *core.maybe_schedule(at_once(100));
  EXPECT_EQ(*core.maybe_schedule(at_once(100)), first);
  // Too low a priority is a panic, not a returned error.
  EXPECT_EQ(fatal_text([&] { (void)core.schedule_in_core(at_once(101)); }),
            "assertion failed: run.priority > 0");
}

TEST_F(ContextTest, ProgressGoesOnTheEventBusInTheCore) {
  // The event bus sends on a clone of this peer, and the loop below takes the messages from the
  // peer itself, so no front end is needed.
  tuvel_rpc::RawPeer core(std::make_shared<tuvel_rpc::testing::CapturedOutput>());
  Context context = builder().event_bus(event_loop::EventBus(core.box_clone())).build();
  context.update_task_progress(5, 7, std::nullopt);  // no current task: nothing
  context.set_task(task(true));
  context.update_task_progress(5, 7, std::nullopt);
  context.update_task_progress(9, 2, std::string("bad file"));

  std::vector<event_loop::Event> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Messages may not be there at once, so the loop polls for up to ten seconds. At the deadline it
  // gives up, and the comparison below fails for want of events instead of hanging.
  while (events.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    auto read = core.try_take_rx();
    if (!read) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ASSERT_TRUE(*read);
    tuvel_rpc::Value message = std::move(**read).take_value();
    // The event is read from the method and params alone; anything else in the message is left
    // out.
    tuvel_rpc::Object rest;
    rest.emplace_back("method", *message.if_object()->find("method"));
    rest.emplace_back("params", *message.if_object()->find("params"));
    auto event = event_loop::Event::deserialize(tuvel_rpc::Value(std::move(rest)));
    ASSERT_TRUE(event);
    events.push_back(std::move(*event));
  }
  using Progress = event_loop::Event::TaskProgress;
  // The total is raised to the count done when that is larger: 7 done of 5 is sent as 7 of 7,
  // while 2 of 9 stays as it is.
  EXPECT_EQ(events, (std::vector<event_loop::Event>{
                        {Progress{5, "sync", 7, 7, std::nullopt}},
                        {Progress{5, "sync", 9, 2, std::string("bad file")}},
                    }));
}

TEST_F(ContextTest, AWorkerPrintsItsProgressForTheCore) {
  Context worker = builder(true).build();
  worker.set_task(task(true));
  ::testing::internal::CaptureStdout();
  // One JSON line per report, with the numbers as given: 7 done of 5 is not raised to 7 of 7 as it
  // is in the core.
  worker.update_task_progress(5, 7, std::nullopt);
  worker.update_task_progress(1, 0, std::string("x"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "{\"Progress\":{\"total\":5,\"done\":7,\"offset\":0,\"error\":null}}\n"
            "{\"Progress\":{\"total\":1,\"done\":0,\"offset\":0,\"error\":\"x\"}}\n");
}

TEST_F(ContextTest, CopiesShareTheBookkeepingButNotTheTask) {
  const Context first = builder().build();
  Context second = first;
  // The running ids are one set for both handles: 7 can be added once and removed once, whichever
  // handle asks, and the second attempt returns false.
  EXPECT_TRUE(second.add_running_job(7));
  EXPECT_FALSE(first.add_running_job(7));
  EXPECT_TRUE(first.is_running(7));
  EXPECT_TRUE(first.remove_running_job(7));
  EXPECT_FALSE(second.remove_running_job(7));

  second.pause_tasks();
  EXPECT_FALSE(first.run_tasks());
  first.resume_tasks();
  second.set_syncing(true);
  EXPECT_TRUE(first.is_syncing());

  // The task belongs to the single handle. Setting it on second leaves first without one, and the
  // new task of the clone leaves the cascade flag of second at 0.
  second.set_task(task(false));
  auto copy = second.clone();
  // The cast to a reference throws if the clone is not a full Context, which fails the test.
  auto& whole = dynamic_cast<Context&>(*copy);
  whole.set_task(task(true));
  EXPECT_EQ(second.current_task().cascade, 0);
  EXPECT_FALSE(first.has_task());
  EXPECT_TRUE(whole.is_syncing()) << "a clone is the whole handle";
}

// An edit committed while the change-log job runs asks for a run that is turned away; the run
// in progress then queues the job again when it lets go.
TEST_F(ContextTest, ARunTurnedAwayIsMadeUpWhenTheChangeLogLockIsReleased) {
  const Context context = builder().build();
  const Context other = context;
  // Takes everything out of the queue, so each check starts from an empty one. It reads the data
  // of tasks held in memory, so a stored task must not be queued in this test.
  const auto queued = [&] {
    std::vector<std::string> out;
    while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) {
      out.push_back(scheduler_.get_transient_task(*id)->data);
    }
    return out;
  };
  {
    // The lock is held until the end of the block. Letting go is what may queue the job, so the
    // queue is checked after the block.
    auto held = context.try_lock_log_processing();
    ASSERT_TRUE(held);
  }
  EXPECT_EQ(queued(), std::vector<std::string>{}) << "nobody was turned away";
  {
    auto held = context.try_lock_log_processing();
    ASSERT_TRUE(held);
    // Two attempts are turned away, yet one process_logs job is queued on release: the refusals
    // are made up by one run, not counted. Nothing is queued while the lock is held.
    EXPECT_FALSE(other.try_lock_log_processing());
    EXPECT_FALSE(other.try_lock_log_processing());
    EXPECT_EQ(queued(), std::vector<std::string>{});
  }
  EXPECT_EQ(queued(), std::vector<std::string>{R"({"type":"process_logs"})"});
  // This lock is released at the end of the statement. The queue stays empty afterwards, so the
  // earlier refusals were forgotten once their run was queued.
  EXPECT_TRUE(other.try_lock_log_processing()) << "free again";
  EXPECT_EQ(queued(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tuvel_library
