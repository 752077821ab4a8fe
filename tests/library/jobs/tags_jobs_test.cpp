// The tags jobs over a real library: the rebuild counts every pin's tags into a new table, the
// update moves one pin's change of tags into the counts and hands the change log on.

#include "library/dispatch/tags.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/test_log.h"
#include "library/jobs/change_log.h"
#include "library/util/pinyin.h"

namespace tuvel_library::jobs {
namespace {

using testing::Rows;

// A tags row as the jobs make it: the name's pinyin and category, and its count.
std::vector<std::string> tag_row(const std::string& name, int count) {
  return {name, util::to_pinyin(name), std::string(1, util::tag_category(name)),
          std::to_string(count)};
}

class TagsJobsTest : public testing::ChangeLogDb {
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
  std::vector<std::optional<std::string>> texts = {"a||b|", "a|a", "Cat|cat| cat", std::nullopt,
                                                   "", "猫"};
  // More than one page of pins.
  for (int i = 0; i < 150; ++i) texts.push_back("p");
  pins_with_tags(texts);
  Context ctx = context();
  auto result = tags::tags_rebuild(ctx);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(table(), (Rows{tag_row(" cat", 1), tag_row("Cat", 1), tag_row("a", 3), tag_row("b", 1),
                          tag_row("cat", 1), tag_row("p", 150), tag_row("猫", 1)}));
  const std::string log = tuvel_test::test_log_text();
  EXPECT_NE(log.find("Building tags ..."), std::string::npos);
  EXPECT_NE(log.find("Finishing tags building: "), std::string::npos);
  // The rebuild leaves handing the change on to the runner's idle pass.
  EXPECT_EQ(scheduler_.transient_task_count(), 0u);

  // No pins, no tags.
  exec("DELETE FROM pins");
  ASSERT_TRUE(tags::tags_rebuild(ctx));
  EXPECT_EQ(table(), Rows{});
}

TEST_F(TagsJobsTest, ARebuildThatStartsWhileAnotherRunsIsDeferred) {
  pins_with_tags({"a"});
  Context ctx = context();
  std::optional<JobResult> first;
  std::thread runner;
  db().with_conn([&](store::Connection&) {
    runner = std::thread([&] { first = tags::tags_rebuild(ctx); });
    // The first rebuild holds the tags lock and waits for the connection this thread holds.
    while (tuvel_test::test_log_count("Building tags ...") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto second = tags::tags_rebuild(ctx);
    EXPECT_TRUE(second && *second == JobOutcome{JobOutcome::Deferred{}});
  });
  runner.join();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, JobOutcome{JobOutcome::Done{}});
  EXPECT_EQ(tuvel_test::test_log_count("Building tags ..."), 1u);
  EXPECT_EQ(table(), (Rows{tag_row("a", 1)}));
}

TEST_F(TagsJobsTest, AnUpdateCountsTheNamesGainedAndLost) {
  struct Case {
    std::string name;
    Rows before;
    std::string old_tags, new_tags;
    Rows after;
  };
  const Case cases[] = {
      {"one name swapped", {tag_row("a", 1), tag_row("b", 1)}, "a|b", "b|c",
       {tag_row("b", 1), tag_row("c", 1)}},
      {"a name still in use elsewhere", {tag_row("a", 2)}, "a", "", {tag_row("a", 1)}},
      {"a name twice counts once", {}, "", "a|a", {tag_row("a", 1)}},
      {"a new name beside a counted one", {tag_row("猫", 3)}, "", "猫|||狗",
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
