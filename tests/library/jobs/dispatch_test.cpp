// Job dispatch on a real library database: reading the job back, the job functions of this
// subsystem, kinds whose job function is still missing, and long tasks.

#include "library/jobs/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "library/dispatch/fetch_thumb.h"
#include "library/jobs/jobs_db.h"
#include "library/jobs/task_runner.h"
#include "library/jobs/worker_launcher.h"

namespace tuvel_library::jobs {
namespace {

using models::Task;
using models::TaskStatus;

// Starts nothing: notes the task and keeps the slot, or fails as told.
class FakeLauncher : public WorkerLauncher {
 public:
  // The id is noted before `failure` is checked, so a launch that fails still shows up in
  // `spawned`. On that path the claim is still in `slot` and is destroyed with the parameter,
  // which frees the slot; on success it moves into `held` and the slot stays taken.
  JobResult spawn(const JobContext& context, LongTaskClaim slot) override {
    spawned.push_back(context.current_task().id);
    if (failure) return std::unexpected(*failure);
    held.emplace(std::move(slot));
    return JobOutcome{JobOutcome::Detached{}};
  }

  std::vector<std::int64_t> spawned;
  std::optional<error::Error> failure;
  // Empty until a launch succeeds. Calling `reset()` destroys the claim, which is how a test ends
  // the long task.
  std::optional<LongTaskClaim> held;
};

class DispatchTest : public testing::JobsDb {
 protected:
  // Calls `run_job` directly, so a test sees the bare outcome with no status or retry bookkeeping.
  // The task exists in memory alone and must be set on the context first, because `run_job` takes
  // its data from there. Id 99 is what the launcher notes.
  JobResult run(const std::string& data, bool is_long = false) {
    Task task = Task::default_task();
    task.id = 99;
    task.data = data;
    task.is_long = is_long ? 1 : 0;
    context_.set_task(task);
    return run_job(context_);
  }

  // Shares the fixture's database, scheduler and launcher, so a test that assigns the result to
  // `context_` can still inspect `launcher_` afterwards.
  JobContext with_launcher(bool worker) {
    return JobContext(JobContext::Handles{db(), scheduler_, launcher_, worker});
  }

  std::shared_ptr<FakeLauncher> launcher_ = std::make_shared<FakeLauncher>();
};

const JobOutcome kDone{JobOutcome::Done{}};

TEST_F(DispatchTest, TheBoardCounterJobsRunHere) {
  auto board = db().create_board("Cats", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(board);
  const std::string id = std::to_string(board->id);
  add_pin(11, board->id);
  add_pin(12, board->id);
  // A pin without a board: it must affect neither the count of 2 nor the covers.
  add_pin(13, std::nullopt);

  // The raw string is closed around `id`, which puts the id in the JSON as a string: board 1 gives
  // "board_id":"1".
  EXPECT_EQ(run(R"({"board_id":")" + id + R"(","type":"update_board_pin_count"})"), kDone);
  EXPECT_EQ(value("SELECT pin_count FROM boards WHERE id = " + id), "2");
  EXPECT_EQ(run(R"({"board_id":")" + id + R"(","type":"update_board_covers"})"), kDone);
  EXPECT_EQ(value("SELECT covers FROM boards WHERE id = " + id), "12,11");
}

TEST_F(DispatchTest, DeleteMasterJobsAreDroppedUnrun) {
  EXPECT_EQ(run(R"({"pins":{"type":"all"},"type":"delete_master"})"), kDone);
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "0");
}

TEST_F(DispatchTest, DataThatDoesNotReadFailsUnrun) {
  // An empty text means that just the error kind is compared, which leaves the parser's wording
  // for malformed JSON open.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"remote_create_pin"})", "Json error: missing field `pin_id`"},
      {"not json", ""},
  };
  for (const auto& [data, text] : cases) {
    const JobResult r = run(data);
    ASSERT_FALSE(r) << data;
    if (text.empty()) {
      EXPECT_EQ(r.error().kind(), error::Kind::Json) << data;
    } else {
      EXPECT_EQ(r.error().text(), text) << data;
    }
  }
}

TEST_F(DispatchTest, ALongTaskInTheCoreGoesToAWorkerProcessUnread) {
  context_ = with_launcher(false);
  // Data that is not JSON would fail if it were read here, so the Detached outcome shows that the
  // launch happens before any parsing.
  EXPECT_EQ(run("not json", true), JobOutcome{JobOutcome::Detached{}});
  EXPECT_EQ(launcher_->spawned, std::vector<std::int64_t>{99});
  EXPECT_TRUE(context_.is_long_task_running());

  // One worker process at a time: the next long task waits.
  EXPECT_EQ(run(R"({"type":"sync"})", true), JobOutcome{JobOutcome::Deferred{}});
  // Still one launch: the deferred task never reached the launcher.
  EXPECT_EQ(launcher_->spawned.size(), 1u);

  launcher_->held.reset();
  EXPECT_FALSE(context_.is_long_task_running());
  EXPECT_EQ(run(R"({"type":"sync"})", true), JobOutcome{JobOutcome::Detached{}});
}

TEST_F(DispatchTest, ALongTaskIsDeferredWhileThereIsNoWorkerProcessToRunIt) {
  // Run as a short task, the same data is Done. Here the outcome is Deferred, so the check for a
  // long task comes before the choice of a job function.
  EXPECT_EQ(run(R"({"pins":{"type":"all"},"type":"delete_master"})", true),
            JobOutcome{JobOutcome::Deferred{}});
  EXPECT_FALSE(context_.is_long_task_running());
}

TEST_F(DispatchTest, AWorkerProcessRunsItsLongTaskInPlace) {
  context_ = with_launcher(true);
  // In a worker's context `is_long` must not lead to the launcher again, or a worker would start
  // another worker instead of doing the job.
  EXPECT_EQ(run(R"({"pins":{"type":"all"},"type":"delete_master"})", true), kDone);
  EXPECT_TRUE(launcher_->spawned.empty());
}

// A launch that fails frees the slot and fails the task, which is retried like any failed job
// instead of staying marked as running until the process ends.
TEST_F(DispatchTest, ALaunchThatFailsFreesTheSlotAndTheTaskIsRetried) {
  context_ = with_launcher(false);
  const error::Error io = std::error_code(ENOENT, std::generic_category());
  launcher_->failure = io;
  // `run_task` takes an id and writes the result to the row, so this test needs a stored task,
  // unlike those that go through `run`.
  const Task task = stored(Job{job::InitialFetchThumbs{}});
  exec("UPDATE tasks SET is_long = 1");

  run_task(context_, task.id);
  EXPECT_EQ(launcher_->spawned, std::vector<std::int64_t>{task.id});
  EXPECT_FALSE(context_.is_long_task_running());
  EXPECT_FALSE(context_.is_running(task.id));
  const auto after = row(task.id);
  EXPECT_EQ(after->status, TaskStatus::Failed);
  EXPECT_EQ(after->run_count, 1);
  EXPECT_EQ(after->message, "No such file or directory");
  // The retry is due about one second after the first failure; anything from 0 to 2 seconds is
  // accepted.
  EXPECT_NEAR(from_now(after->run_at), 1, 1);

  launcher_->failure.reset();
  run_task(context_, task.id);
  // The launcher now holds the claim, so both marks outlive the return of `run_task`.
  EXPECT_TRUE(context_.is_running(task.id));
  EXPECT_TRUE(context_.is_long_task_running());
  EXPECT_EQ(row(task.id)->run_count, 1);
}

TEST_F(DispatchTest, FetchThumbDownloadsOnlyForAPinOnTheService) {
  add_pin(1, std::nullopt);
  add_pin(2, std::nullopt);
  exec("UPDATE pins SET remote_id = 900 WHERE id = 2");
  std::vector<std::int64_t> downloaded;
  // Stands in for the real download and records which pins reach it.
  const auto download = [&](const models::Pin& pin) { downloaded.push_back(pin.id); };
  // Pin 1 has no remote id and pin 3 does not exist; both end as Done without a download, not as
  // an error.
  for (std::int64_t pin : {1, 2, 3}) EXPECT_EQ(fetch_thumb(context_, pin, download), kDone);
  EXPECT_EQ(downloaded, std::vector<std::int64_t>{2});
}

}  // namespace
}  // namespace tuvel_library::jobs
