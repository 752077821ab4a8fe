// The board maintenance jobs (pin count, covers, privacy) and the pin-state check over a real
// library.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "fakes/test_log.h"
#include "library/dispatch/check_pin_state.h"
#include "library/dispatch/update_board.h"
#include "library/jobs/change_log.h"
#include "library/store/pin_flags.h"

namespace tuvel_library::jobs {
namespace {

using Strings = std::vector<std::string>;
using testing::Rows;

class BoardJobsTest : public testing::ChangeLogDb {
 protected:
  BoardJobsTest() { tuvel_test::use_test_log(); }

  void pin(std::int64_t id, std::optional<std::int64_t> board, int status = 0, int is_private = 0) {
    add_pin(id, board);
    exec("UPDATE pins SET status = " + std::to_string(status) +
         ", is_private = " + std::to_string(is_private) + " WHERE id = " + std::to_string(id));
  }
};

TEST_F(BoardJobsTest, ABoardsPrivacyReachesItsOwnPinsOnly) {
  exec(
      "INSERT INTO boards (id, title, title_pinyin, covers, is_private) VALUES "
      "(10, 'a', 'a a', '', 3), (11, 'b', 'b b', '', 0)");
  pin(1, 10);
  pin(2, 10);
  pin(3, 11, 0, 1);
  pin(4, 12, 0, 1);
  Context ctx = context();
  for (const std::int64_t board : {10, 11, 99}) {
    auto result = update_board::update_board_privacy(ctx, board);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, JobOutcome{JobOutcome::Done{}});
  }
  // A private board's pins are private by the pins' own value (1).
  EXPECT_EQ(rows("SELECT id, is_private FROM pins ORDER BY id"),
            (Rows{{"1", "1"}, {"2", "1"}, {"3", "0"}, {"4", "1"}}));
  const std::string log = tuvel_test::test_log_text();
  EXPECT_NE(log.find("Update board pins privacy: 3"), std::string::npos) << log;
  EXPECT_NE(log.find("Update board pins privacy: 0"), std::string::npos);
  // The board that is gone changed nothing and said nothing.
  EXPECT_EQ(tuvel_test::test_log_count("Update board pins privacy: "), 2u) << log;
}

TEST_F(BoardJobsTest, ABoardsCountersAreRecomputedFromItsPinsEvenWhenItHasNone) {
  exec(
      "INSERT INTO boards (id, title, title_pinyin, covers, pin_count) VALUES "
      "(10, 'a', 'a a', '', 7), (11, 'b', 'b b', '9', 4)");
  pin(1, 10);
  pin(2, 10);
  Context ctx = context();
  while (scheduler_.next_task(std::chrono::nanoseconds(0))) {
  }
  for (const std::int64_t board : {10, 11}) {
    ASSERT_TRUE(update_board::update_board_pin_count(ctx, board));
    ASSERT_TRUE(update_board::update_board_covers(ctx, board));
  }
  EXPECT_EQ(rows("SELECT id, pin_count, covers FROM boards ORDER BY id"),
            (Rows{{"10", "2", "2,1"}, {"11", "0", ""}}));
  EXPECT_EQ(tuvel_test::test_log_count("Update board covers: 1"), 2u);
  // Each job hands the change log on, so the boards' new rows reach the front end without
  // waiting for another edit.
  std::size_t handed_on = 0;
  while (const auto queued = scheduler_.next_task(std::chrono::nanoseconds(0))) {
    EXPECT_EQ(scheduler_.get_transient_task(*queued)->data, R"({"type":"process_logs"})");
    ++handed_on;
  }
  EXPECT_EQ(handed_on, 4u);
}

TEST_F(BoardJobsTest, EachPinGetsTheFirstMediaJobItLacksOnce) {
  using models::PinFlags;
  const int fetch = PinFlags::FETCH.bits(), thumb = PinFlags::THUMB.bits(),
            color = PinFlags::COLOR.bits(), other = PinFlags::SYNC.bits() | PinFlags::HASH.bits();
  Context ctx = context();
  ASSERT_TRUE(check_pin_state::check_pin_state(ctx));
  EXPECT_NE(tuvel_test::test_log_text().find(", scheduled: 0"), std::string::npos);

  // The pins that lack something are the oldest, on the walk's second page of 500.
  pin(1, std::nullopt, 0);
  pin(2, std::nullopt, fetch);
  pin(3, std::nullopt, fetch | thumb);
  pin(4, std::nullopt, fetch | thumb | color);
  pin(5, std::nullopt, thumb | color);
  pin(6, std::nullopt, other);
  pin(7, std::nullopt, fetch | thumb | color | other);
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
      "status) SELECT i, 0, 'a', 1, 'image/jpeg', 1, 1, " +
      std::to_string(fetch | thumb | color) + " FROM n");
  const Strings expected = {
      R"({"pin_id":"6","type":"fetch_file"} p5)", R"({"pin_id":"5","type":"fetch_file"} p5)",
      R"({"pin_id":"3","type":"extract_color_palette"} p5)",
      R"({"pin_id":"2","type":"make_thumbnail"} p5)", R"({"pin_id":"1","type":"fetch_file"} p5)"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(check_pin_state::check_pin_state(ctx));
    // Newest first; a second walk while the jobs wait adds none but counts the pins again.
    EXPECT_EQ(stored_tasks(), expected);
    EXPECT_EQ(tuvel_test::test_log_count(", scheduled: 5"), static_cast<std::size_t>(round + 1));
  }
  EXPECT_NE(tuvel_test::test_log_text().find("Checking pin state..."), std::string::npos);
  EXPECT_NE(tuvel_test::test_log_text().find("Finishing pin state checking: "), std::string::npos);
}

// A stopping runner ends the walk between pages and leaves the task to run again; otherwise every
// pin of every page gets its task.
TEST_F(BoardJobsTest, APinStateCheckEndsBetweenPagesWhenItsRunnerStops) {
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height, "
      "status) SELECT i, 0, 'a', 1, 'image/jpeg', 1, 1, 0 FROM n");
  const auto count = [&] { return rows("SELECT COUNT(*), COUNT(DISTINCT key) FROM tasks"); };
  Context ctx = context();
  const auto stop = std::make_shared<std::atomic<bool>>(true);
  ctx.set_stop(stop);
  auto stopped = check_pin_state::check_pin_state(ctx);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Deferred>(stopped->value));
  EXPECT_EQ(count(), (Rows{{"0", "0"}}));

  stop->store(false);
  auto walked = check_pin_state::check_pin_state(ctx);
  ASSERT_TRUE(walked);
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Done>(walked->value));
  EXPECT_EQ(count(), (Rows{{"3000", "3000"}}));
}

}  // namespace
}  // namespace tuvel_library::jobs
