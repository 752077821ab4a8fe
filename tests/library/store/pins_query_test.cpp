// The pin query builder and the statements the pin reads send: texts and bound values.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/store/pin_query.h"
#include "library/store/pin_statements.h"
#include "library/store/time_zone.h"
#include "library/store/pin_columns.h"

namespace tuvel_library::store {
namespace {

using testing::ScopedTimeZone;

using testing::kPinColumns;
// FROM clause for the pinned cases that need columns of both tables. The join is outer, but a
// condition on `vboard_pins`.`board_id` still drops pins without a membership row, since NULL
// equals nothing.
const std::string kJoin =
    "(`pins` LEFT OUTER JOIN `vboard_pins` ON `vboard_pins`.`id` = `pins`.`id`)";

// Gives the bound values in placeholder order as debug texts. The text carries the type, so
// Int16(1) and Int64(1) differ and a changed column type fails a case as surely as a changed
// value.
std::vector<std::string> binds(const Statement& stmt) {
  std::vector<std::string> out;
  for (const Value& v : stmt.binds) out.push_back(v.debug());
  return out;
}

TEST(PinsQuery, BuilderDefaultsAndCalls) {
  const Query q = Query::builder().build();
  EXPECT_EQ(q.scope, Scope{});
  EXPECT_TRUE(q.filters.empty());
  EXPECT_FALSE(q.offset || q.section || q.segment);
  EXPECT_EQ(q.limit, 20);
  EXPECT_TRUE(q.reverse);

  // Scope calls replace one another, while filter calls append: two equal tags are both kept, the
  // empty list adds nothing and the colour comes third, which makes 3.
  const Query b = Query::builder()
                      .board(5)
                      .uncategorized()
                      .pinned()
                      .tag("sky")
                      .tag("sky")
                      .filters({})
                      .filters({models::Filter::color("#ff0000")})
                      .offset(9)
                      .limit(-1)
                      .reverse(false)
                      .build();
  EXPECT_EQ(b.scope, (Scope{Scope::Kind::Pinned, 0}));  // the last scope call wins
  // Stops the test here on a wrong size, because the lines below index into the vector.
  ASSERT_EQ(b.filters.size(), 3u);
  EXPECT_EQ(b.filters[0], b.filters[1]);
  EXPECT_EQ(b.filters[2].to_string(), "Color(\"#ff0000\")");
  EXPECT_EQ(b.offset, 9);
  // A negative limit is kept as given, not clamped or turned into the default of 20.
  EXPECT_EQ(b.limit, -1);
  EXPECT_FALSE(b.reverse);
  EXPECT_EQ(Query::builder().board(7).build().scope, (Scope{Scope::Kind::InBoard, 7}));
}

TEST(PinsQuery, StatementTexts) {
  // Must stand before the cases: the month bounds are converted from local time while the
  // statements are built, so the bound timestamps depend on the zone in force at that moment.
  ScopedTimeZone zone("Asia/Shanghai");
  // Local midnight of 1 March at UTC+8 is 2019-02-28 16:00:00 UTC, and that of 1 April is
  // 2019-03-31 16:00:00. The window is half open, with `>=` on the first bound and `<` on the
  // second.
  const Section march{2019, 3, 0};
  // Placeholders are positional, so text and values must change together: a board page binds
  // scope, offset, window, but a pinned page binds its offset before the scope. The offset is
  // exclusive and follows the order, `<` when descending and `>` when ascending. search_ids takes
  // its id range from its arguments, here 10 up to but not including 20, and leaves out the
  // query's offset and limit. The counts leave out the offset, and the pinned count its month too.
  // An empty id list still gives a valid statement, one that matches no row.
  struct Case {
    const char* name;
    Statement stmt;
    std::string sql;
    std::vector<std::string> binds;
  } cases[] = {
      {"defaults",
       pin_sql::search(Query::builder().build()),
       "SELECT " + kPinColumns + " FROM `pins` ORDER BY `pins`.`id` DESC LIMIT ?",
       {"Int64(20)"}},
      {"board page of a month",
       pin_sql::search(Query::builder().board(5).offset(500).section(march).build()),
       "SELECT " + kPinColumns +
           " FROM `pins` WHERE `pins`.`board_id` = ? AND `pins`.`id` < ? AND "
           "`pins`.`created_at` >= ? AND `pins`.`created_at` < ? ORDER BY `pins`.`id` DESC LIMIT ?",
       {"Int64(5)", "Int64(500)", "Timestamp(\"2019-02-28 16:00:00\")",
        "Timestamp(\"2019-03-31 16:00:00\")", "Int64(20)"}},
      {"pinned ascending",
       pin_sql::search(Query::builder().pinned().offset(3).reverse(false).build()),
       "SELECT " + kPinColumns + " FROM " + kJoin +
           " WHERE `pins`.`id` > ? AND `vboard_pins`.`board_id` = ? ORDER BY `pins`.`id` ASC LIMIT "
           "?",
       {"Int64(3)", "Int64(0)", "Int64(20)"}},
      {"pinned month by membership time",
       pin_sql::search(Query::builder().pinned().section(march).build()),
       "SELECT " + kPinColumns + " FROM " + kJoin +
           " WHERE `vboard_pins`.`board_id` = ? AND `vboard_pins`.`added_at` >= ? AND "
           "`vboard_pins`.`added_at` < ? ORDER BY `pins`.`id` DESC LIMIT ?",
       {"Int64(0)", "Timestamp(\"2019-02-28 16:00:00\")", "Timestamp(\"2019-03-31 16:00:00\")",
        "Int64(20)"}},
      {"localized",
       pin_sql::search(Query::builder().localized().build()),
       "SELECT " + kPinColumns +
           " FROM `pins` WHERE `pins`.`is_local` = ? ORDER BY `pins`.`id` DESC LIMIT ?",
       {"Int16(1)", "Int64(20)"}},
      {"deleted",
       pin_sql::search(Query::builder().deleted().build()),
       "SELECT " + kPinColumns +
           " FROM `pins` WHERE `pins`.`board_id` = ? ORDER BY `pins`.`id` DESC LIMIT ?",
       {"Int64(-1)", "Int64(20)"}},
      {"ids of uncategorized",
       pin_sql::search_ids(Query::builder().uncategorized().reverse(false).offset(4).build(), 10,
                           20),
       "SELECT `pins`.`id` FROM `pins` WHERE `pins`.`board_id` IS NULL AND `pins`.`id` >= ? AND "
       "`pins`.`id` < ? ORDER BY `pins`.`id` ASC",
       {"Int64(10)", "Int64(20)"}},
      {"count not synced",
       pin_sql::count(Query::builder().not_synced().offset(4).build()),
       "SELECT COUNT(*) FROM `pins` WHERE `pins`.`remote_id` IS NULL AND `pins`.`is_local` = ? "
       "LIMIT ?",
       {"Int16(0)", "Int64(1)"}},
      {"count pinned",
       pin_sql::count(Query::builder().pinned().section(march).build()),
       "SELECT COUNT(*) FROM `vboard_pins` WHERE `vboard_pins`.`board_id` = ? LIMIT ?",
       {"Int64(0)", "Int64(1)"}},
      {"size of pinned",
       pin_sql::count_length(Query::builder().pinned().build()),
       "SELECT sum(`pins`.`file_length`) FROM " + kJoin +
           " WHERE `vboard_pins`.`board_id` = ? LIMIT ?",
       {"Int64(0)", "Int64(1)"}},
      {"all pins ascending",
       pin_sql::page(100, 7, false),
       "SELECT " + kPinColumns +
           " FROM `pins` WHERE `pins`.`id` > ? ORDER BY `pins`.`id` ASC LIMIT ?",
       {"Int64(7)", "Int64(100)"}},
      {"no ids", pin_sql::by_ids({}), "SELECT " + kPinColumns + " FROM `pins` WHERE 1=0", {}},
      {"month times of a board",
       pin_sql::segment_times(Scope{Scope::Kind::InBoard, 8}, march),
       "SELECT `pins`.`created_at` FROM `pins` WHERE `pins`.`board_id` = ? AND "
       "`pins`.`created_at` >= ? AND `pins`.`created_at` < ? ORDER BY `pins`.`id` ASC",
       {"Int64(8)", "Timestamp(\"2019-02-28 16:00:00\")", "Timestamp(\"2019-03-31 16:00:00\")"}},
      {"month times of pinned",
       pin_sql::segment_times(Scope{Scope::Kind::Pinned, 0}, march),
       "SELECT `vboard_pins`.`added_at` FROM `vboard_pins` WHERE `vboard_pins`.`board_id` = ? AND "
       "`vboard_pins`.`added_at` >= ? AND `vboard_pins`.`added_at` < ? ORDER BY "
       "`vboard_pins`.`added_at`",
       {"Int64(0)", "Timestamp(\"2019-02-28 16:00:00\")", "Timestamp(\"2019-03-31 16:00:00\")"}},
  };
  for (const Case& c : cases) {
    // A mismatch is recorded without ending the loop, so one run reports each differing case by
    // its name.
    EXPECT_EQ(c.stmt.sql, c.sql) << c.name;
    EXPECT_EQ(binds(c.stmt), c.binds) << c.name;
  }
}

TEST(PinsQuery, SectionOrSegmentWindow) {
  ScopedTimeZone zone("Asia/Shanghai");
  // Local times: first 09:00, last 09:30, end at the next midnight. The three differ so that the
  // binds below show which of them bound the window.
  const Segment day{*models::Timestamp::from_civil(2019, 3, 2, 9, 0, 0),
                    *models::Timestamp::from_civil(2019, 3, 2, 9, 30, 0),
                    *models::Timestamp::from_civil(2019, 3, 3, 0, 0, 0), 2};
  // With both windows set, the section decides. The segment would have put 2019-03-02 01:00:00
  // first.
  const auto with_both =
      pin_sql::search(Query::builder().section(Section{2019, 3, 0}).segment(day).build());
  // The default scope and a missing offset bind nothing, so the window's start is the first value.
  EXPECT_EQ(binds(with_both)[0], "Timestamp(\"2019-02-28 16:00:00\")");
  const auto with_segment = pin_sql::search(Query::builder().segment(day).build());
  // 09:00 less eight hours is 01:00, and midnight of 3 March becomes 16:00 on 2 March. The
  // segment's last time, 09:30, is not bound, and the default limit follows the window.
  EXPECT_EQ(binds(with_segment),
            (std::vector<std::string>{"Timestamp(\"2019-03-02 01:00:00\")",
                                      "Timestamp(\"2019-03-02 16:00:00\")", "Int64(20)"}));
}

TEST(PinsQuery, MonthCountTexts) {
  // The line break and the run of spaces are part of the compared text. The trailing space lets a
  // WHERE follow directly, and leaves two spaces before GROUP BY when the scope adds no condition.
  constexpr const char* kHead =
      "SELECT count(*) AS count, strftime('%Y-%m', created_at, 'localtime') AS month\n"
      "                 FROM pins ";
  // Here the scope's values stand in the text itself instead of being bound, such as `board_id =
  // 42`. The pinned case can't use kHead, because its months come from the membership time and its
  // source is the join.
  struct Case {
    Scope scope;
    std::string sql;
  } cases[] = {
      {Scope{}, std::string(kHead) + " GROUP BY month ORDER BY month"},
      {Scope{Scope::Kind::InBoard, 42},
       std::string(kHead) + "WHERE board_id = 42 GROUP BY month ORDER BY month"},
      {Scope{Scope::Kind::NotSynced, 0},
       std::string(kHead) +
           "WHERE remote_id IS NULL AND is_local = 0 GROUP BY month ORDER BY month"},
      {Scope{Scope::Kind::Pinned, 0},
       "SELECT count(*) AS count, strftime('%Y-%m', vboard_pins.added_at, 'localtime') AS month\n"
       "                 FROM (pins LEFT OUTER JOIN vboard_pins ON vboard_pins.id = pins.id) WHERE "
       "vboard_pins.board_id = 0 GROUP BY month ORDER BY month"},
  };
  // No time zone is set up: 'localtime' is resolved when SQLite runs the statement, so the text is
  // the same in any zone.
  for (const Case& c : cases) EXPECT_EQ(pin_sql::sections(c.scope).sql, c.sql);
}

}  // namespace
}  // namespace tuvel_library::store
