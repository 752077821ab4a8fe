// The start-up maintenance job on a real library: when it turns a synced library ready, what a
// ready library schedules (signed in or not), which periodic steps are due for which age of
// their records, the records it cannot read, and the old suspended tasks it deletes.

#include "library/dispatch/init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fakes/test_log.h"
#include "library/config/config.h"
#include "library/context/context_builder.h"
#include "library/jobs/change_log.h"
#include "library/search/indexing.h"
#include "library/sync/synchronizer.h"
#include "library/util/time.h"

namespace tuvel_library::jobs {
namespace {

using Strings = std::vector<std::string>;

// In seconds, like the record times and `now_`.
constexpr std::int64_t kDay = 86400;

// The record keys of the periodic steps. `write_times` sets them all and the tests count over
// them, so a step whose key is not listed here would have no record and count as due in every test
// that expects fresh ones.
const Strings kKeys = {"last_update.hashtree_rebuild", "last_update.board_pin_counter",
                       "last_update.tags_rebuild",     "last_update.index_rebuild",
                       "last_update.pin_state_check",  "last_update.master_repair",
                       "last_update.file_hash_rebuild"};

// The stored texts of the periodic jobs, at their priority.
const std::string kHashTree = R"({"type":"hash_tree_rebuild"} p5)";
const std::string kTags = R"({"type":"tags_rebuild"} p5)";
const std::string kIndex = R"({"type":"index_rebuild"} p5)";
const std::string kPinState = R"({"type":"check_pin_state"} p5)";
const std::string kMasters = R"({"pins":{"type":"all"},"type":"repair_master"} p5)";
const std::string kFileHash = R"({"type":"file_hash_rebuild"} p5)";
// Present after each run of a ready library, which is why `periodic_tasks` takes it out; the text
// must match exactly, priority included.
const std::string kNextInit = R"({"type":"init"} p1)";

// Runs the start-up job against a real database, hash tree and search index with a fixed clock. A
// test prepares the state first (tree, index marker, library status, records, account), then
// builds a context, runs the job, and reads back the stored tasks, the queued transient tasks and
// the records. The tree and the index start out in need of a rebuild, so a test about anything
// else has to call `ready_tree` and `clear_index_marker` first.
class InitJobTest : public tuvel_library::testing::ChangeLogDb {
 protected:
  InitJobTest() : sync_((dir_ / "database/sync.db").string(), db()) {
    tuvel_test::use_test_log();
    auto indexing = search::Indexing::open(dir_ / "index");
    EXPECT_TRUE(indexing) << indexing.error().text();
    indexing_.emplace(std::move(*indexing));
    exec("DELETE FROM logs");
  }

  // A tree built once is ready; an index folder opened for the first time holds the marker.
  void ready_tree() { ASSERT_TRUE(sync_.rebuild()); }
  // Rebuilding alone is not enough here: the new generation also has to be switched in before the
  // index stops asking for a rebuild. With the marker left in place the index step would be due
  // whatever its record says.
  void clear_index_marker() {
    ASSERT_TRUE(indexing_->rebuild());
    ASSERT_TRUE(indexing_->switch_generation());
    ASSERT_FALSE(indexing_->need_rebuild());
  }

  // Hides the base's `context` and adds the synchronizer and the index, which the start-up job
  // needs. Tests that depend on the account call `sign_in` before this.
  Context context() {
    config::Config config(db(), Preferences(dir_.path()));
    return ContextBuilder(false, config)
        .db(db())
        .scheduler(scheduler_)
        .auth(Authenticator(db()))
        .synchronizer(sync_)
        .indexing(*indexing_)
        .event_bus(recorder_.bus())
        .build();
  }

  void set_status(const config::LibraryStatus& status) {
    ASSERT_TRUE(config::Config(db(), Preferences(dir_.path())).put_library_status(status));
  }
  // Goes through a new `Config` on the database, so it sees what the job stored. With nothing
  // stored it gives the default status.
  config::LibraryStatus status() {
    auto status = config::Config(db(), Preferences(dir_.path())).get_library_status();
    EXPECT_TRUE(status) << status.error().text();
    return status.value_or(config::LibraryStatus{});
  }

  void write_times(std::int64_t ts) {
    for (const std::string& key : kKeys) {
      ASSERT_TRUE(db().write_json(key, "{\"ts\":" + std::to_string(ts) + "}"));
    }
  }
  // The subselect yields NULL for a missing row, which COALESCE turns into 'none'. The raw text is
  // returned, so comparisons also cover how the record is written.
  std::string record(const std::string& key) {
    return value("SELECT COALESCE((SELECT v FROM kvs WHERE k = '" + key + "'), 'none')");
  }

  // The clock is passed in and returns the same `now_` throughout, which lets the tests compare
  // written times exactly and hit period boundaries to the second.
  JobResult run(Context& ctx) {
    return init::initialize_at(ctx, [this] { return now_; });
  }

  // The transient tasks queued by the run, in order (stored tasks of priority 0 left out).
  Strings transient_tasks() {
    Strings out;
    // A zero timeout ends the loop as soon as the queue has nothing to give. This empties the
    // queue, so a second call does not see the same tasks, and a test with several runs must call
    // it after each run to start the next one clean.
    while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) {
      // A stored task that was queued has no transient entry, so it is dropped from the result
      // here.
      if (auto task = scheduler_.get_transient_task(*id)) out.push_back(task->data);
    }
    return out;
  }

  // The stored tasks, the next init run aside (it is there after every run of a ready library).
  Strings periodic_tasks() {
    Strings out = stored_tasks();
    std::erase(out, kNextInit);
    return out;
  }

  const std::int64_t now_ = util::current_timestamp();
  sync::Synchronizer sync_;
  std::optional<search::Indexing> indexing_;
};

TEST_F(InitJobTest, ALibraryThatIsNotReadyIsLeftAlone) {
  struct Case {
    std::string name;
    std::optional<config::LibraryStatus> status;
    std::optional<Job> import_task;  // left over from the first import
    models::TaskStatus import_status = models::TaskStatus::Init;
  };
  // The last two cases show that a synced library stays as it is while a task of the first import
  // remains, even one that has failed or is suspended.
  const Case cases[] = {
      {"no status", std::nullopt, std::nullopt},
      {"init", config::LibraryStatus{config::LibraryStatus::Init{}}, std::nullopt},
      {"importing", config::LibraryStatus{config::LibraryStatus::Importing{}}, std::nullopt},
      {"synced, files still fetched", config::LibraryStatus{config::LibraryStatus::Synced{5}},
       Job{job::InitialFetchFiles{}}, models::TaskStatus::Failed},
      {"synced, thumbnails still made", config::LibraryStatus{config::LibraryStatus::Synced{5}},
       Job{job::InitialMakeThumbs{}}, models::TaskStatus::Suspended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM kvs; DELETE FROM tasks");
    if (c.status) set_status(*c.status);
    if (c.import_task) {
      // Priority 1 makes this a stored task, so that the UPDATE below can give it the status of
      // the case.
      ASSERT_TRUE(scheduler_.schedule(c.import_task->priority(1)));
      exec("UPDATE tasks SET status = " + std::to_string(static_cast<int>(c.import_status)));
    }
    Context ctx = context();
    auto result = run(ctx);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
    EXPECT_EQ(status(), c.status.value_or(config::LibraryStatus{}));
    // Not even the next init run is stored: the count is the left-over import task or nothing.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), c.import_task ? "1" : "0");
    EXPECT_EQ(value("SELECT COUNT(*) FROM kvs WHERE k LIKE 'last_update.%'"), "0");
    // The account refresh, which each run of a ready library queues, is absent too.
    EXPECT_EQ(transient_tasks(), Strings{});
  }
}

TEST_F(InitJobTest, ASyncedLibraryBecomesReadyAndANewLibraryIsDueForEveryStep) {
  // With an unbuilt tree the rebuild would be stored at priority 0, not at the 5 expected below.
  ready_tree();
  clear_index_marker();
  exec("INSERT INTO boards (id, title, title_pinyin, covers) VALUES (10, 'a', 'a a', ''), "
       "(11, 'b', 'b b', '')");
  // No task of the first import is left, so this run turns the status into Ready with its own time
  // and goes straight on to the maintenance steps.
  set_status({config::LibraryStatus::Synced{5}});
  Context ctx = context();
  auto result = run(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});

  EXPECT_EQ(status(), config::LibraryStatus{config::LibraryStatus::Ready{now_}});
  EXPECT_EQ(stored_tasks(),
            (Strings{kHashTree, kTags, kIndex, kPinState, kMasters, kFileHash, kNextInit}));
  // Offline: the account is refreshed, nothing goes to the service.
  EXPECT_EQ(transient_tasks(),
            (Strings{R"({"type":"sync_auth"})",
                     R"({"board_id":"10","type":"update_board_pin_count"})",
                     R"({"board_id":"11","type":"update_board_pin_count"})"}));
  // The board counter step is covered too: its tasks are transient and missing from the stored
  // ones, yet its record is written like the others.
  for (const std::string& key : kKeys) {
    EXPECT_EQ(record(key), "{\"ts\":" + std::to_string(now_) + "}") << key;
  }
  // The next run is an hour ahead.
  const auto next = db().get_task_by_key(scheduler_.new_task(Job{job::Init{}}.run())->key);
  ASSERT_TRUE(next && *next);
  // Anything from 3595 to 3605 seconds after `now_` passes.
  EXPECT_NEAR((*next)->run_at.unix_seconds() - now_, 3600, 5);
}

TEST_F(InitJobTest, EachStepIsDueOnceItsPeriodHasPassedSinceItsRecord) {
  ready_tree();
  clear_index_marker();
  exec("INSERT INTO boards (id, title, title_pinyin, covers) VALUES (10, 'a', 'a a', '')");
  set_status({config::LibraryStatus::Ready{1}});
  const std::string counters = R"({"board_id":"10","type":"update_board_pin_count"})";
  struct Case {
    std::int64_t age;  // seconds since every record's time
    Strings stored;
    bool board_counters;
  };
  // The ages sit on both sides of each boundary: one day for the pin state, three for the board
  // counters, seven for the tree, tags, index and masters, fourteen for the file hashes. A period
  // includes its end: at 86399 seconds nothing is due, at 86400 the pin state is. A record from
  // the future counts as fresh.
  const Case cases[] = {
      {-60, {}, false},  // a time in the future
      {kDay - 1, {}, false},
      {kDay, {kPinState}, false},
      {kDay + 1, {kPinState}, false},
      {3 * kDay - 1, {kPinState}, false},
      {3 * kDay, {kPinState}, true},
      {7 * kDay - 1, {kPinState}, true},
      {7 * kDay, {kHashTree, kTags, kIndex, kPinState, kMasters}, true},
      {14 * kDay - 1, {kHashTree, kTags, kIndex, kPinState, kMasters}, true},
      {14 * kDay, {kHashTree, kTags, kIndex, kPinState, kMasters, kFileHash}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    // Tasks left from the previous case would otherwise be counted as results of this one.
    exec("DELETE FROM tasks");
    write_times(now_ - c.age);
    Context ctx = context();
    ASSERT_TRUE(run(ctx));
    EXPECT_EQ(periodic_tasks(), c.stored);
    // The account refresh is not periodic: it is queued in each case, whatever the age of the
    // records.
    Strings transient = {R"({"type":"sync_auth"})"};
    if (c.board_counters) transient.push_back(counters);
    EXPECT_EQ(transient_tasks(), transient);
    // A step that ran holds the time of this run; the others keep theirs.
    const std::size_t due = c.stored.size() + (c.board_counters ? 1 : 0);
    const std::string written = "{\"ts\":" + std::to_string(now_) + "}";
    // At seven days, for example, five stored steps and the board counters make six of the seven
    // records. No case has age 0, so a record that was left alone cannot equal `written` by
    // chance.
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count_if(
                  kKeys, [&](const std::string& k) { return record(k) == written; })),
              due);
  }
}

TEST_F(InitJobTest, ARecordThatDoesNotReadCountsAsNone) {
  ready_tree();
  clear_index_marker();
  set_status({config::LibraryStatus::Ready{1}});
  // All records are fresh, so a step can become due just because its record is spoilt below.
  write_times(now_);
  exec("UPDATE kvs SET v = 'not json' WHERE k = 'last_update.tags_rebuild';"
       "UPDATE kvs SET v = '{\"other\":1}' WHERE k = 'last_update.pin_state_check';"
       "UPDATE kvs SET v = '{\"ts\":1,\"ts\":2}' WHERE k = 'last_update.master_repair';"
       // The one-element array is a time too.
       "UPDATE kvs SET v = '[" + std::to_string(now_) + "]' WHERE k = 'last_update.file_hash_rebuild'");
  Context ctx = context();
  ASSERT_TRUE(run(ctx));
  // The file hash step is missing from the list because its array was read as the present time.
  EXPECT_EQ(periodic_tasks(), (Strings{kTags, kPinState, kMasters}));
  const std::string written = "{\"ts\":" + std::to_string(now_) + "}";
  // The step overwrites the spoilt record with a well-formed one; without that it would be due
  // again at each start.
  for (const char* key : {"last_update.tags_rebuild", "last_update.pin_state_check",
                          "last_update.master_repair"}) {
    EXPECT_EQ(record(key), written) << key;
  }
  // Run again: the rewritten records hold.
  exec("DELETE FROM tasks");
  ASSERT_TRUE(run(ctx));
  EXPECT_EQ(periodic_tasks(), Strings{});
}

TEST_F(InitJobTest, AnIndexMarkedForRebuildAndAnUnbuiltTreeAreDueAtOnce) {
  set_status({config::LibraryStatus::Ready{1}});
  // At 60 seconds no step is due by age, so what is scheduled below comes from the state of the
  // tree and the index.
  write_times(now_ - 60);
  ASSERT_FALSE(sync_.is_ready());
  ASSERT_TRUE(indexing_->need_rebuild());
  Context ctx = context();
  ASSERT_TRUE(run(ctx));
  // The tree's rebuild is stored with priority 0 and so queued at once.
  EXPECT_EQ(periodic_tasks(), (Strings{R"({"type":"hash_tree_rebuild"} p0)", kIndex}));
  // Looks the stored rebuild up by its key to get the id that the queue should hold.
  auto rebuild = db().get_task_by_key(scheduler_.new_task(Job{job::HashTreeRebuild{}}.run())->key);
  ASSERT_TRUE(rebuild && *rebuild);
  std::vector<std::int64_t> queued;
  while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) queued.push_back(*id);
  // The queue also holds this run's transient tasks, so the id is searched for and not compared
  // with the whole list.
  EXPECT_NE(std::ranges::find(queued, (*rebuild)->id), queued.end());
  const std::string written = "{\"ts\":" + std::to_string(now_) + "}";
  EXPECT_EQ(record("last_update.hashtree_rebuild"), written);
  EXPECT_EQ(record("last_update.index_rebuild"), written);
  // A step that was not due keeps its old time, so the two forced rebuilds do not postpone the
  // others.
  EXPECT_EQ(record("last_update.tags_rebuild"), "{\"ts\":" + std::to_string(now_ - 60) + "}");
}

TEST_F(InitJobTest, SignedInTheUploadsAndTheSyncsAreScheduled) {
  ready_tree();
  clear_index_marker();
  set_status({config::LibraryStatus::Ready{1}});
  write_times(now_);
  // Two pins not on the service, one local-only, one on the service.
  exec("INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
       "is_local, remote_id) VALUES (31, 0, 'a', 1, 'image/jpeg', 1, 1, 0, NULL), "
       "(30, 0, 'a', 1, 'image/jpeg', 1, 1, 0, NULL), (32, 0, 'a', 1, 'image/jpeg', 1, 1, 1, NULL), "
       "(33, 0, 'a', 1, 'image/jpeg', 1, 1, 0, 333)");
  for (const bool signed_in : {false, true}) {
    SCOPED_TRACE(signed_in);
    // Clears the tasks of the signed-out pass, so that the second pass is judged by its own.
    exec("DELETE FROM tasks");
    // Comes before the context is built, so that the new context starts from the account of this
    // pass.
    sign_in(signed_in);
    Context ctx = context();
    ASSERT_TRUE(run(ctx));
    const std::string log = tuvel_test::test_log_text();
    if (signed_in) {
      // Pin 32 is local-only and pin 33 already has a remote id, so neither gets an upload. Pin 30
      // comes first although 31 was inserted before it.
      EXPECT_EQ(periodic_tasks(), (Strings{R"({"pin_id":"30","type":"remote_create_pin"} p2)",
                                           R"({"pin_id":"31","type":"remote_create_pin"} p2)"}));
      EXPECT_EQ(transient_tasks(),
                (Strings{R"({"type":"sync_auth"})", R"({"type":"sync_collections"})",
                         R"({"type":"sync_board_orders"})"}));
      EXPECT_NE(log.find("Found 2 pins not synced, scheduling sync tasks..."), std::string::npos);
    } else {
      EXPECT_EQ(periodic_tasks(), Strings{});
      // Signed out, the run still refreshes the account but schedules neither uploads nor syncs.
      EXPECT_EQ(transient_tasks(), Strings{R"({"type":"sync_auth"})"});
      EXPECT_EQ(log.find("pins not synced"), std::string::npos);
    }
  }
}

// A stopping runner ends the uploads' scheduling between pages and leaves the run to the next
// start; otherwise every pin that is not on the service gets its upload once.
TEST_F(InitJobTest, AStoppingRunnerEndsTheUploadsBetweenPages) {
  ready_tree();
  clear_index_marker();
  set_status({config::LibraryStatus::Ready{1}});
  write_times(now_);
  // The recursive query counts from 1 to 1200 and inserts one pin for each number, none of them
  // with a remote id.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
      "is_local, remote_id) SELECT i, 0, 'a', 1, 'image/jpeg', 1, 1, 0, NULL FROM n");
  sign_in(true);
  // Gives the number of upload tasks and the number of distinct keys as one text. The two numbers
  // being equal means that no pin was scheduled twice.
  const auto uploads = [&] {
    return value(
        "SELECT COUNT(*) || ' ' || COUNT(DISTINCT key) FROM tasks WHERE name = "
        "'remote_create_pin'");
  };
  Context ctx = context();
  // Set before the run starts, so the job stops before it has scheduled a single upload.
  const auto stop = std::make_shared<std::atomic<bool>>(true);
  ctx.set_stop(stop);
  auto stopped = run(ctx);
  ASSERT_TRUE(stopped);
  // Deferred and not Done, so the run counts as unfinished and the remaining uploads are not
  // forgotten.
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Deferred>(stopped->value));
  EXPECT_EQ(uploads(), "0 0");

  // The context shares this flag through the pointer, so the change reaches it without another
  // `set_stop`.
  stop->store(false);
  auto done = run(ctx);
  ASSERT_TRUE(done);
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Done>(done->value));
  EXPECT_EQ(uploads(), "1200 1200");
}

TEST_F(InitJobTest, SuspendedTasksOlderThanADayAreDeleted) {
  ready_tree();
  clear_index_marker();
  set_status({config::LibraryStatus::Ready{1}});
  write_times(now_);
  // The first number also becomes the board id in the task's data, which tells the two apart at
  // the end: board 1 is 25 hours old, board 2 is 23.
  for (const auto& [id, hours] : {std::pair{1, 25}, std::pair{2, 23}}) {
    // `new_task` builds the task without storing it, which leaves room to set its status and time
    // before `create_task` writes it.
    auto task = scheduler_.new_task(Job{job::UpdateBoardCovers{id}}.priority(1));
    ASSERT_TRUE(task);
    task->status = models::TaskStatus::Suspended;
    // The age is measured from `run_at`: 25 hours are 90000 seconds, past the day of 86400, while
    // 23 hours are 82800 and within it.
    task->run_at = *models::Timestamp::from_unix(now_ - hours * 3600);
    ASSERT_TRUE(db().create_task(*task));
  }
  Context ctx = context();
  ASSERT_TRUE(run(ctx));
  // GROUP_CONCAT would join the data of both tasks with a comma if the older one had survived, so
  // this single object also shows that it is gone.
  EXPECT_EQ(value("SELECT GROUP_CONCAT(data) FROM tasks WHERE status = 4"),
            R"({"board_id":"2","type":"update_board_covers"})");
  EXPECT_NE(tuvel_test::test_log_text().find("1 suspended tasks deleted"), std::string::npos);
}

}  // namespace
}  // namespace tuvel_library::jobs
