// The tags jobs over a real library: the rebuild counts every pin's tags into a new table, the
// update moves one pin's change of tags into the counts and hands the change log on.

#include "library/dispatch/tags.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "fakes/test_log.h"
#include "library/dispatch/logs.h"
#include "library/jobs/change_log.h"
#include "library/jobs/job.h"
#include "library/util/pinyin.h"

namespace tuvel_library::jobs {
namespace {

using tuvel_library::testing::Rows;

// A tags row as the jobs make it: the name's pinyin and category, and its count.
std::vector<std::string> tag_row(const std::string& name, int count) {
  return {name, util::to_pinyin(name), std::string(1, util::tag_category(name)),
          std::to_string(count)};
}

class TagsJobsTest : public tuvel_library::testing::ChangeLogDb {
 protected:
  TagsJobsTest() { tuvel_test::use_test_log(); }

  void pins_with_tags(const std::vector<std::optional<std::string>>& texts) {
    std::int64_t id = 1;
    for (const auto& text : texts) {
      add_pin(id, std::nullopt);
      if (text) exec("UPDATE pins SET tags = '" + *text + "' WHERE id = " + std::to_string(id));
      ++id;
    }
  }
  // Hands the change log on and counts every tag update it stored, as the runner would.
  void settle(Context& ctx) {
    ASSERT_TRUE(logs::process_logs(ctx));
    const std::string_view kind[] = {"tags_update"};
    auto tasks = db().get_tasks_named(kind);
    ASSERT_TRUE(tasks);
    for (const models::Task& task : *tasks) {
      auto job = Job::from_json_text(task.data);
      ASSERT_TRUE(job);
      const auto& update = std::get<job::TagsUpdate>(job->value);
      ASSERT_TRUE(tags::tags_update(ctx, update.pin_id, update.old_tags, update.new_tags));
      ASSERT_TRUE(db().delete_task(task.id));
    }
  }
  static std::string pin_sql_with_tags(std::int64_t id, const std::string& tags) {
    return fmt::format(
        "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
        "img_height, tags) VALUES ({}, 0, 'a.jpg', 1, 'image/jpeg', 1, 1, '{}')",
        id, tags);
  }
  Rows table() { return rows("SELECT name, pinyin, category, pin_count FROM tags ORDER BY name"); }
  void put_tags(const Rows& tags) {
    exec("DELETE FROM tags");
    for (const auto& t : tags) {
      exec("INSERT INTO tags (name, pinyin, category, pin_count) VALUES ('" + t[0] + "', '" + t[1] +
           "', '" + t[2] + "', " + t[3] + ")");
    }
  }
};

TEST_F(TagsJobsTest, TheRebuildCountsEveryPinsTagsAsTheyStand) {
  put_tags({tag_row("stale", 9)});
  std::vector<std::optional<std::string>> texts = {"a||b|",      "a|a", "Cat|cat| cat",
                                                   std::nullopt, "",    "猫"};
  // More than one page of pins.
  for (int i = 0; i < 150; ++i) texts.push_back("p");
  pins_with_tags(texts);
  Context ctx = context();
  settle(ctx);
  const std::size_t transient = scheduler_.transient_task_count();
  auto result = tags::tags_rebuild(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(table(), (Rows{tag_row(" cat", 1), tag_row("Cat", 1), tag_row("a", 3), tag_row("b", 1),
                           tag_row("cat", 1), tag_row("p", 150), tag_row("猫", 1)}));
  const std::string log = tuvel_test::test_log_text();
  EXPECT_NE(log.find("Building tags ..."), std::string::npos);
  EXPECT_NE(log.find("Finishing tags building: "), std::string::npos);
  // The rebuild leaves handing the change on to the runner's idle pass.
  EXPECT_EQ(scheduler_.transient_task_count(), transient);

  // No pins, no tags.
  exec("DELETE FROM pins");
  settle(ctx);
  ASSERT_TRUE(tags::tags_rebuild(ctx));
  EXPECT_EQ(table(), Rows{});
}

TEST_F(TagsJobsTest, ARebuildThatStartsWhileAnotherRunsIsDeferred) {
  pins_with_tags({"a"});
  Context ctx = context();
  settle(ctx);
  const std::size_t started = tuvel_test::test_log_count("Building tags ...");
  std::optional<JobResult> first;
  std::thread runner;
  db().with_conn([&](store::Connection&) {
    runner = std::thread([&] { first = tags::tags_rebuild(ctx); });
    // The first rebuild holds the tags lock and waits for the connection this thread holds.
    while (tuvel_test::test_log_count("Building tags ...") == started) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto second = tags::tags_rebuild(ctx);
    EXPECT_TRUE(second && *second == JobOutcome{JobOutcome::Deferred{}});
  });
  runner.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(tuvel_test::test_log_count("Building tags ..."), started + 1);
  EXPECT_EQ(table(), (Rows{tag_row("a", 1)}));
}

// Tag edits whose counting was still to come when the rebuild read the pins: an edit waiting in
// the change log and one whose update task waits (one stored before the change log counted tag
// changes itself). Each counts once, after the rebuild as before.
TEST_F(TagsJobsTest, EditsStillToBeCountedAreCountedOnceAcrossARebuild) {
  pins_with_tags({"a", "a", "b"});
  Context ctx = context();
  settle(ctx);
  put_tags({tag_row("a", 2), tag_row("b", 1)});
  // Pin 1 gains c: its update task waits. Pin 3 loses b for d: only its change-log row is there.
  exec("UPDATE pins SET tags = 'a|c' WHERE id = 1; DELETE FROM logs");
  ASSERT_TRUE(scheduler_.schedule(Job{job::TagsUpdate{1, "a", "a|c"}}.run()));
  exec("UPDATE pins SET tags = 'd' WHERE id = 3");
  ASSERT_TRUE(tags::tags_rebuild(ctx));
  settle(ctx);
  EXPECT_EQ(table(), (Rows{tag_row("a", 2), tag_row("c", 1), tag_row("d", 1)}));
}

// The change log counts pins' tag changes itself, in the order they were made, in the transaction
// that takes their rows: a name lost and gained again ends counted as the pins stand, with no
// task left that other threads could run out of order (a loss counted before its gain finds no
// row and is lost).
TEST_F(TagsJobsTest, TheChangeLogCountsEachPinsTagChangesInTheirOrder) {
  pins_with_tags({"a", "a"});
  Context ctx = context();
  settle(ctx);
  put_tags({tag_row("a", 2)});
  for (const char* tags : {"a|s", "a", "a|s"}) {
    exec(fmt::format("UPDATE pins SET tags = '{}' WHERE id = 1", tags));
  }
  for (const char* tags : {"", "a", ""}) {
    exec(fmt::format("UPDATE pins SET tags = '{}' WHERE id = 2", tags));
  }
  ASSERT_TRUE(logs::process_logs(ctx));
  EXPECT_EQ(table(), (Rows{tag_row("a", 1), tag_row("s", 1)}));
  EXPECT_EQ(rows("SELECT data FROM tasks WHERE name = 'tags_update'"), Rows{});
  // The counts' own rows went through the log too, as the front end's events.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM logs"), (Rows{{"0"}}));
}

// A pin that arrives with its tags (as the sync stores a fetched one) counts them, and its deletion
// takes them off again; one whose change-log row still waits at a rebuild counts once.
TEST_F(TagsJobsTest, APinInsertedWithTagsCountsThem) {
  pins_with_tags({"a"});
  Context ctx = context();
  settle(ctx);
  put_tags({tag_row("a", 1)});
  exec(pin_sql_with_tags(3, "a|n"));
  settle(ctx);
  EXPECT_EQ(table(), (Rows{tag_row("a", 2), tag_row("n", 1)}));
  exec("DELETE FROM pins WHERE id = 3");
  settle(ctx);
  EXPECT_EQ(table(), (Rows{tag_row("a", 1)}));

  exec(pin_sql_with_tags(4, "n"));
  ASSERT_TRUE(tags::tags_rebuild(ctx));
  settle(ctx);
  EXPECT_EQ(table(), (Rows{tag_row("a", 1), tag_row("n", 1)}));
}

// An edit counted while the rebuild walks the pins, on a pin the walk had read before the edit:
// the rebuild's table keeps the edit.
TEST_F(TagsJobsTest, AnEditCountedDuringTheWalkSurvivesTheRebuild) {
  std::vector<std::optional<std::string>> texts(150, "p");
  texts.back() = "x";  // the newest pin: on the walk's first page
  pins_with_tags(texts);
  Context ctx = context();
  settle(ctx);
  put_tags({tag_row("p", 149), tag_row("x", 1)});

  // A second connection to the library, as another thread's edit would come.
  auto other = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                     {.key_dir = dir_ / "config"});
  ASSERT_TRUE(other) << other.error().text();
  jobs::Scheduler other_scheduler(*other);
  config::Config other_config(*other, Preferences(dir_.path()));
  Context other_ctx =
      ContextBuilder(false, other_config).db(*other).scheduler(other_scheduler).build();

  // While the first page is read, the pin is edited and the edit counted at once.
  struct Edit {
    store::Database* db;
    Context* ctx;
    bool done = false;
  } edit{&*other, &other_ctx};
  auto on_step = [](void* arg) -> int {
    auto* e = static_cast<Edit*>(arg);
    if (e->done) return 0;
    e->done = true;
    e->db->with_conn([](store::Connection& c) {
      const char* sql = "UPDATE pins SET tags = 'y' WHERE id = 150; DELETE FROM logs";
      EXPECT_EQ(sqlite3_exec(c.handle(), sql, nullptr, nullptr, nullptr), SQLITE_OK);
    });
    EXPECT_TRUE(tags::tags_update(*e->ctx, 150, "x", "y"));
    return 0;
  };
  auto handler = [&](int steps, int (*on)(void*)) {
    db().with_conn(
        [&](store::Connection& c) { sqlite3_progress_handler(c.handle(), steps, on, &edit); });
  };
  handler(100, on_step);
  auto rebuilt = tags::tags_rebuild(ctx);
  handler(0, nullptr);
  ASSERT_TRUE(rebuilt) << rebuilt.error().text();
  ASSERT_TRUE(edit.done);
  EXPECT_EQ(table(), (Rows{tag_row("p", 149), tag_row("y", 1)}));
}

TEST_F(TagsJobsTest, AnUpdateCountsTheNamesGainedAndLost) {
  struct Case {
    std::string name;
    Rows before;
    std::string old_tags, new_tags;
    Rows after;
  };
  const Case cases[] = {
      {"one name swapped",
       {tag_row("a", 1), tag_row("b", 1)},
       "a|b",
       "b|c",
       {tag_row("b", 1), tag_row("c", 1)}},
      {"a name still in use elsewhere", {tag_row("a", 2)}, "a", "", {tag_row("a", 1)}},
      {"a name twice counts once", {}, "", "a|a", {tag_row("a", 1)}},
      {"a new name beside a counted one",
       {tag_row("猫", 3)},
       "",
       "猫|||狗",
       {tag_row("狗", 1), tag_row("猫", 4)}},
      {"nothing changed", {tag_row("a", 1)}, "a|b", "b|a", {tag_row("a", 1)}},
      {"a lost name without a row", {tag_row("a", 1)}, "zz", "", {tag_row("a", 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_tags(c.before);
    while (scheduler_.next_task(std::chrono::nanoseconds(0))) {
    }
    Context ctx = context();
    auto result = tags::tags_update(ctx, 1, c.old_tags, c.new_tags);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
    EXPECT_EQ(table(), c.after);
    // The change log is handed on every time, so the front end hears of the rows.
    auto queued = scheduler_.next_task(std::chrono::nanoseconds(0));
    ASSERT_TRUE(queued);
    EXPECT_EQ(scheduler_.get_transient_task(*queued)->data, R"({"type":"process_logs"})");
    EXPECT_FALSE(scheduler_.next_task(std::chrono::nanoseconds(0)));
  }
}

}  // namespace
}  // namespace tuvel_library::jobs
