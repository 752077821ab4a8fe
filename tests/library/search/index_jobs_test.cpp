/*
 * Runs the index jobs against a real database and a real index folder. Add, delete and board
 * update only write and then hand a commit request to a callback, which here collects the requests
 * in a list; a test commits by itself when it wants to see the result in a search. A rebuild also
 * asks for a commit per page, but ends with a switch that makes everything visible. One test goes
 * through a Context with a stored scheduler instead, where several writes can share one waiting
 * commit.
 */
#include "library/search/index_jobs.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "library/config/config.h"
#include "library/context/context_builder.h"
#include "library/dispatch/search/context_jobs.h"
#include "library/search/index_fixture.h"

namespace tuvel_library::search {
namespace {

namespace fs = std::filesystem;
using index_jobs::edit_commit;
using index_jobs::page_commit;
using jobs::JobOutcome;
using Runs = std::vector<jobs::Run>;
using testing::Ids;
using testing::make_pin;

class IndexJobsTest : public testing::IndexTest {
 protected:
  // The base class has already built dir_, so both members can open their files below it. The
  // database lies beside the index folder, not in it, so checks on the generation folders don't
  // meet its files.
  IndexJobsTest()
      : db_(*store::Database::open((dir_ / "database" / "tuvel.db").string(), false,
                                   {.key_dir = dir_ / "config"})),
        indexing_(open()) {}

  void insert(std::int64_t first, std::int64_t count, const testing::PinFields& fields) {
    std::vector<models::Pin> pins;
    for (std::int64_t id = first; id < first + count; ++id) pins.push_back(make_pin(id, fields));
    ASSERT_TRUE(db_.insert_pins(pins));
  }

  static void expect_done(const jobs::JobResult& r) {
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, JobOutcome{JobOutcome::Done{}});
  }

  // Collects the runs that jobs ask for through schedule_. Nothing carries them out, so a
  // scheduled commit has no effect on later searches.
  Runs scheduled_;
  index_jobs::ScheduleCommit schedule_ = [this](jobs::Run run) {
    scheduled_.push_back(std::move(run));
  };
  store::Database db_;
  Indexing indexing_;
};

TEST(IndexJobs, CommitsAreAskedForAsTheIndexCommitJob) {
  const jobs::Run page = page_commit(), edit = edit_commit();
  EXPECT_EQ(page.job.wire_name(), "index_commit");
  EXPECT_EQ(page.delay, jobs::Delay::seconds(30));
  EXPECT_EQ(page.priority, 0);
  EXPECT_EQ(edit.job.wire_name(), "index_commit");
  EXPECT_EQ(edit.delay, std::nullopt);
  EXPECT_EQ(edit.priority, 1);
  EXPECT_TRUE(page.cascade && edit.cascade && !page.is_long && !edit.is_long);
}

// A fresh folder has generation 1 and the rebuild mark. Without pins there is no page to write and
// no commit to ask for, yet the job still fills and switches to generation 2, which clears the
// mark and removes folder 1.
TEST_F(IndexJobsTest, RebuildOfAnEmptyLibrarySwitchesAtOnce) {
  ASSERT_TRUE(indexing_.need_rebuild());
  expect_done(index_jobs::index_rebuild(indexing_, db_, schedule_));
  EXPECT_EQ(indexing_.current_id(), 2);
  EXPECT_FALSE(indexing_.need_rebuild());
  EXPECT_TRUE(scheduled_.empty());
  EXPECT_FALSE(fs::exists(generation(1)));
}

TEST_F(IndexJobsTest, RebuildIndexesEveryPinPageByPage) {
  insert(1, 250, {.raw_text = "海"});
  // The rebuild reads the library, not the old generation, so this pin must be gone after the
  // switch.
  add(indexing_, {make_pin(999, {.raw_text = "海"})});  // in the index, not in the library
  commit(indexing_);
  expect_done(index_jobs::index_rebuild(indexing_, db_, schedule_));
  // One request per page: 250 pins make three, which fits pages of 100 (100 + 100 + 50).
  EXPECT_EQ(scheduled_, Runs(3, page_commit()));
  const Ids found = keyword(indexing_, "海");
  EXPECT_EQ(found.size(), 250u);
  // All texts have the same length, so the newest pin leads.
  EXPECT_EQ(found.front(), 250);
  EXPECT_EQ(std::count(found.begin(), found.end(), 999), 0);
}

TEST_F(IndexJobsTest, SecondRebuildIsDeferredWhileOneRuns) {
  // One pin makes one page and so one call of the callback below. A second call would throw,
  // because a promise takes its value only once.
  insert(1, 1, {.raw_text = "海"});
  std::promise<void> inside, go_on;
  std::thread first([&] {
    const index_jobs::ScheduleCommit wait = [&](jobs::Run) {
      inside.set_value();
      go_on.get_future().wait();
    };
    expect_done(index_jobs::index_rebuild(indexing_, db_, wait));
  });
  // From here the first rebuild is known to be stopped inside its callback, so the second call
  // meets a running one without relying on timing.
  inside.get_future().wait();
  const auto second = index_jobs::index_rebuild(indexing_, db_, schedule_);
  // The release and the join come before the assertions: a failed ASSERT returns from the test,
  // and destroying a thread that is still joinable ends the process.
  go_on.set_value();
  first.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, JobOutcome{JobOutcome::Deferred{}});
  EXPECT_EQ(indexing_.current_id(), 2);
}

// The first job takes over the generation 2 opened by hand; had it begun its own, the id would be
// 3.
TEST_F(IndexJobsTest, RebuildGoesOnInAnOpenRebuildGeneration) {
  ASSERT_TRUE(indexing_.rebuild());
  ASSERT_EQ(indexing_.rebuilding_id(), 2);
  expect_done(index_jobs::index_rebuild(indexing_, db_, schedule_));
  EXPECT_EQ(indexing_.current_id(), 2);
  expect_done(index_jobs::index_rebuild(indexing_, db_, schedule_));
  EXPECT_EQ(indexing_.current_id(), 3) << "after a switch a rebuild starts a new generation";
}

TEST_F(IndexJobsTest, AddAndDeleteAskForAnImmediateCommit) {
  expect_done(index_jobs::index_add(indexing_, db_, 5, schedule_));
  EXPECT_TRUE(scheduled_.empty()) << "no such pin: nothing written, no commit";

  insert(5, 1, {.raw_text = "海"});
  expect_done(index_jobs::index_add(indexing_, db_, 5, schedule_));
  EXPECT_EQ(scheduled_, Runs{edit_commit()});
  // The job has written the pin, but the commit it asked for has not run yet.
  EXPECT_EQ(keyword(indexing_, "海"), Ids{});
  expect_done(index_jobs::index_commit(indexing_));
  EXPECT_EQ(keyword(indexing_, "海"), Ids{5});

  // Deleting asks for a commit whether or not the pin has a document: pin 6 was never indexed, yet
  // the total is three, one for the add and two for the deletes.
  expect_done(index_jobs::index_delete(indexing_, 5, schedule_));
  expect_done(index_jobs::index_delete(indexing_, 6, schedule_));
  EXPECT_EQ(scheduled_, Runs(3, edit_commit()));
  expect_done(index_jobs::index_commit(indexing_));
  EXPECT_EQ(keyword(indexing_, "海"), Ids{});
}

// Through the core's context: a stored commit that waits stands for a new write; one that has
// started (its commit may come before the write) does not, and the write asks for its own.
TEST_F(IndexJobsTest, AWriteBehindACommitThatHasStartedAsksForAnotherCommit) {
  // Makes pins 5 and 6, one for each add below.
  insert(5, 2, {.raw_text = "海"});
  jobs::Scheduler scheduler(db_);
  Context context = ContextBuilder(false, config::Config(db_, Preferences(dir_.path())))
                        .db(db_)
                        .scheduler(scheduler)
                        .indexing(indexing_)
                        .build();
  // Reads the ids of the stored commit tasks, so a test can tell whether a write reused a task or
  // stored a new one.
  const auto commits = [&] {
    auto rows = db_.get_tasks_named(std::vector<std::string_view>{"index_commit"});
    EXPECT_TRUE(rows);
    std::vector<std::int64_t> ids;
    for (const auto& task : *rows) ids.push_back(task.id);
    return ids;
  };
  expect_done(search::context_jobs::index_add(context, 5));
  const std::vector<std::int64_t> waiting = commits();
  ASSERT_EQ(waiting.size(), 1u);
  expect_done(search::context_jobs::index_add(context, 6));
  EXPECT_EQ(commits(), waiting) << "a waiting commit serves the second write";

  // The commit starts (and commits) before the next write: that write needs another.
  ASSERT_TRUE(context.add_running_job(waiting[0]));
  // The job is called directly while its task is marked as running. The delete that follows finds
  // no commit that still waits and stores a second task; the first is still stored too, hence two.
  expect_done(search::context_jobs::index_commit(context));
  expect_done(search::context_jobs::index_delete(context, 5));
  EXPECT_EQ(commits().size(), 2u);
  context.remove_running_job(waiting[0]);
}

TEST_F(IndexJobsTest, PinAddedDuringARebuildSurvivesTheSwitch) {
  ASSERT_TRUE(indexing_.rebuild());
  insert(7, 1, {.raw_text = "海"});
  expect_done(index_jobs::index_add(indexing_, db_, 7, schedule_));
  expect_done(index_jobs::index_commit(indexing_));
  EXPECT_EQ(keyword(indexing_, "海"), Ids{}) << "committed into the rebuild generation";
  ASSERT_TRUE(db_.insert_pins({make_pin(8, {.raw_text = "other"})}));
  // The job goes on in the open generation 2, so pin 7 becomes searchable with the switch. Pin 8
  // gives the job another pin to index and does not hold the searched word.
  expect_done(index_jobs::index_rebuild(indexing_, db_, schedule_));
  EXPECT_EQ(keyword(indexing_, "海"), Ids{7});
}

TEST_F(IndexJobsTest, UpdateBoardPinsIndexesOneBoard) {
  // A board without pins writes nothing and asks for no commit.
  expect_done(index_jobs::index_update_board_pins(indexing_, db_, 3, schedule_));
  EXPECT_TRUE(scheduled_.empty());
  insert(1, 150, {.raw_text = "海", .board_id = 3});
  insert(1000, 5, {.raw_text = "海", .board_id = 4});
  expect_done(index_jobs::index_update_board_pins(indexing_, db_, 3, schedule_));
  // 150 pins fill two pages.
  EXPECT_EQ(scheduled_, Runs(2, page_commit()));
  commit(indexing_);
  EXPECT_EQ(keyword(indexing_, "海").size(), 150u);
  // The pins of board 4 are in the library but were not indexed, so even their own board finds
  // nothing.
  EXPECT_EQ(search(indexing_, store::Query::builder().board(4).build()), Ids{});
}

}  // namespace
}  // namespace tuvel_library::search
