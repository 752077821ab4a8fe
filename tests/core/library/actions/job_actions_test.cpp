// Export, master, thumbnail, sync and rebuild actions: the jobs they queue, what they write, and
// the sync action following its task.
#include "core/library/actions/job_actions.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/library/actions/library_actions.h"
#include "library/config/library_status.h"
#include "library/library.h"

namespace tuvel_core::library::actions {
namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<std::int64_t>;

// Each test drives an action through run() and then looks at two outputs: the tasks the action
// queued, which stay in the table as nothing runs them, and the changes it wrote.
class JobActions : public testing::LibraryActionTest {
 protected:
  // Counts up from 1, so ids(3) is {1, 2, 3} and ids(0) is empty.
  Ids ids(std::size_t n) {
    Ids out(n);
    std::iota(out.begin(), out.end(), 1);
    return out;
  }
  // The number of pin ids in each queued job, in order.
  std::vector<std::size_t> batch_sizes() {
    // Counts the commas in the first bracketed list of each job and adds one, so "[7,8,9]" gives
    // 3. An empty list would count as 1 too, so this only suits jobs that carry at least one id.
    std::vector<std::size_t> out;
    for (const std::string& job : queued()) {
      const auto open = job.find('[');
      const auto close = job.find(']', open);
      const auto list = job.substr(open + 1, close - open - 1);
      out.push_back(static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1);
    }
    return out;
  }
  // SyncAction needs both halves of this: the sign-in with a library built after it, and the
  // stored Synced status. SyncEndsAtOnceWhenNothingCanSync does the first half alone and its
  // action ends in one step.
  void synced_library() {
    sign_in();
    library_.emplace(dir_.path(), builder().websocket(channel_).build(), nullptr);
    ASSERT_TRUE(lib().config().put_library_status(
        tuvel_library::config::LibraryStatus{tuvel_library::config::LibraryStatus::Synced{1}}));
  }
};

TEST_F(JobActions, ExportBoardsQueuesAJobPerBoardAndReportsEach) {
  ExportBoardAction action;
  action.queue = {4, 5};
  action.total = 2;
  action.path = "/out";
  EXPECT_EQ(run(action, 1), "D");
  // progress() already writes "done?" as true once done equals total, so the second and third
  // reports are the same text: one for the last board, one for the end.
  EXPECT_EQ(changes(),
            (Strings{progress(1, 2, false), progress(2, 2, false), progress(2, 2, true)}));
  const Strings jobs = queued();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_NE(jobs[0].find(R"("board_id":"4")"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[1].find(R"("path":"/out")"), std::string::npos) << jobs[1];

  // With an empty queue and a total of 0 there is no board to report, only the end, under the
  // second action's id.
  ExportBoardAction none;
  EXPECT_EQ(run(none, 2), "D");
  EXPECT_EQ(changes(), Strings{progress(0, 0, true, 2)});
}

TEST_F(JobActions, PinJobsGoInBatchesOfTheirSizeOneBatchAStep) {
  struct Case {
    std::string kind;
    std::size_t pins;
    std::string steps;
    std::vector<std::size_t> batches;
  };
  // A full batch does not show that it was the last, so 10,000 pins need a second step that queues
  // nothing ("CD"). A short batch ends the action in its own step: 25,000 pins give 10,000, 10,000
  // and 5,000 in "CCD".
  const Case cases[] = {
      {"export", 25'000, "CCD", {10'000, 10'000, 5'000}},
      {"export", 10'000, "CD", {10'000}},
      {"export", 0, "D", {}},
      {"download", 1'000, "CD", {1'000}},
      {"download", 1'001, "CD", {1'000, 1}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Action> action;
    if (c.kind == "export") {
      action = std::make_unique<ExportPinAction>(PinSelection::include(ids(c.pins)), "/out");
    } else {
      action = std::make_unique<DownloadMasterAction>(PinSelection::include(ids(c.pins)));
    }
    // The cases share one library, so the batches are read right after each run, before the next
    // case queues its own.
    EXPECT_EQ(run(*action, 1), c.steps) << c.kind << " " << c.pins;
    EXPECT_EQ(batch_sizes(), c.batches) << c.kind << " " << c.pins;
  }
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(JobActions, ThumbnailsAreRefreshedOnePinAStepAndMastersClearedOnce) {
  add_pins(1, 3, std::nullopt);
  RefreshThumbsAction refresh(PinSelection::include({1, 2, 3}));
  // Three steps queue one pin each and a fourth finds none left, hence "CCCD" and three tasks.
  EXPECT_EQ(run(refresh, 1), "CCCD");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE data LIKE '%make_thumbnail%'"), "3");

  ClearMastersAction clear;
  clear.level = 2;
  EXPECT_EQ(run(clear, 2), "D");
  // The copy asks for the same level while the first task is still waiting, and the count below
  // stays at 1.
  ClearMastersAction again = clear;
  EXPECT_EQ(run(again, 3), "D");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE data LIKE '%clear_masters%'"), "1");
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(JobActions, TheLibraryWideStartersQueueTheirJobOnce) {
  RebuildIndexAction first;
  RebuildIndexAction second;
  EXPECT_EQ(run(first, 1), "D");
  EXPECT_EQ(run(second, 2), "D");
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE data LIKE '%index_rebuild%'"), "1");
  RebuildHashtreeAction tree;
  InitialFetchThumbsAction thumbs;
  EXPECT_EQ(run(tree, 3), "D");
  EXPECT_EQ(run(thumbs, 4), "D");
  // One index rebuild, although it was started twice, plus the hash tree and the thumbnails.
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "3");
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(JobActions, SyncEndsAtOnceWhenNothingCanSync) {
  SyncAction signed_out;
  EXPECT_EQ(run(signed_out, 1), "D");
  sign_in();
  library_.emplace(dir_.path(), builder().websocket(channel_).build(), nullptr);
  SyncAction importing;
  EXPECT_EQ(run(importing, 2), "D");
  EXPECT_EQ(changes(), Strings{});
}

TEST_F(JobActions, SyncFollowsItsTaskInTheStatusBranch) {
  synced_library();
  SyncAction a;
  SyncAction b;
  // A waiting action never reaches "D" by itself, so the limit of 1 keeps run() from repeating the
  // step 1,000 times.
  EXPECT_EQ(run(a, 1, 1), "W");
  EXPECT_EQ(run(b, 2, 1), "W");
  // The quotes inside the pattern match the whole JSON string "sync", not a longer word that
  // contains it.
  const std::string task = value("SELECT id FROM tasks WHERE data LIKE '%\"sync\"%'");
  // Both follow the one task; its id is a number.
  EXPECT_EQ(changes(), (Strings{"assoc /status/syncing {\"task_id\":" + task + "}",
                                "assoc /status/syncing {\"task_id\":" + task + "}"}));
  // Waiting or running: nothing is written.
  exec("UPDATE tasks SET status = 1 WHERE id = " + task);
  EXPECT_EQ(run(a, 1, 3), "WWW");
  EXPECT_EQ(changes(), Strings{});
  // Failed: false, then gone; the other follower sees the same.
  exec("UPDATE tasks SET status = 3 WHERE id = " + task);
  EXPECT_EQ(run(a, 1), "D");
  EXPECT_EQ(changes(), (Strings{"assoc /status/syncing false", "dissoc /status/syncing"}));
  // Ended well (the row is gone): only removed.
  exec("DELETE FROM tasks WHERE id = " + task);
  // b took no step while the row said failed. It looks only now, finds no row, and so writes the
  // removal without a false before it.
  EXPECT_EQ(run(b, 2), "D");
  EXPECT_EQ(changes(), Strings{"dissoc /status/syncing"});
}

}  // namespace
}  // namespace tuvel_core::library::actions
