/*
 * Builds statements with the typed query builder over the schema tables and compares the SQL text,
 * the bound values and the flags that come out; nothing is run against a database. Most forms sit
 * in one table of cases, each pairing a built statement with the exact text and binds expected,
 * and a single loop checks them. The other tests cover what that table leaves out: whether a
 * statement may be cached, when it is refused, how other values are put into a built one, and how
 * names, debug text and column lists come out. The text is compared whole, so a change of spacing,
 * quoting or parentheses in the builder shows up here.
 */
#include "library/store/statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/schema/tables.h"
#include "library/store/record_values.h"
#include "library/store/pin_columns.h"

namespace tuvel_library::store {
namespace {

namespace s = schema;

// The text has to parse, because the result is dereferenced without a check; use it for
// well-formed literals only.
models::Timestamp statement_at(const char* text) { return *models::datetime_text::parse(text); }

// These helpers name the kind as well as the number, so an expected bind also states the integer
// width of its column: `is_local == 0` is expected as i16(0), `pin_count < 1` as i32(1), and a
// LIMIT as i64.
Value i64(std::int64_t v) { return Value::integer(Kind::Int64, v); }
Value i32(std::int32_t v) { return Value::integer(Kind::Int32, v); }
Value i16(std::int16_t v) { return Value::integer(Kind::Int16, v); }
Value text(std::string v) { return Value::text(Kind::Text, std::move(v)); }

// Written out by hand instead of being derived from the schema, so a column that is moved, added
// or dropped there no longer matches the expected text.
const std::string kTaskColumns =
    "`tasks`.`id`, `tasks`.`name`, `tasks`.`key`, `tasks`.`priority`, `tasks`.`is_long`, "
    "`tasks`.`cascade`, `tasks`.`created_at`, `tasks`.`run_at`, `tasks`.`data`, `tasks`.`status`, "
    "`tasks`.`run_count`, `tasks`.`progress`, `tasks`.`message`";

using testing::kPinColumns;

// The binds stand in the order of the `?` marks in `sql`; the name only labels a failed check.
struct Case {
  const char* name;
  Statement stmt;
  std::string sql;
  std::vector<Value> binds;
};

// Values do not go into the text: each comparison, assignment and LIMIT leaves a `?` and adds a
// bind at the same position. In the first case status 0, id 42 and limit 100 give three places and
// the binds Status 0, Int64 42 and Int64 100. The column decides the kind, so a literal 1 becomes
// Flags for `pins.status`, Int32 for `img_width` and Int16 for `cache_key`.
TEST(Statement, PrintsTheFormsAndBindsOfTheAccessLayer) {
  // Separate where() calls and && within one call both come out as a plain AND. An empty optional
  // in set_if drops its column, so an update leaves the stored value alone, while
  // set(std::nullopt) keeps the column and binds NULL; the two "pins 8" cases thus go from 12
  // binds to 6. add() reads the column inside the UPDATE itself, so the sum is made by the
  // database and not from a value read earlier. An empty list turns into `1=0`, which matches no
  // row and takes no bind.
  const std::vector<Case> cases = {
      {"tasks waiting to run",
       select(s::tasks.all())
           .from(s::tasks)
           .where(s::tasks.status == 0 && s::tasks.id > std::int64_t{42})
           .order_by(s::tasks.id.asc())
           .limit(100),
       "SELECT " + kTaskColumns +
           " FROM `tasks` WHERE `tasks`.`status` = ? AND `tasks`.`id` > ? ORDER BY `tasks`.`id` "
           "ASC LIMIT ?",
       {Value::integer(Kind::Status, 0), i64(42), i64(100)}},
      {"highest collection order",
       select({max_of(s::boards.collection_seq)})
           .from(s::boards)
           .where(s::boards.collection_id == -1)
           .limit(1),
       "SELECT max(`boards`.`collection_seq`) FROM `boards` WHERE `boards`.`collection_id` = ? "
       "LIMIT ?",
       {i64(-1), i64(1)}},
      {"board scope with offset and section",
       select(s::pins.all())
           .from(s::pins)
           .where(s::pins.board_id == 7)
           .where(s::pins.id < 99)
           .where(s::pins.created_at >= statement_at("2019-04-30 22:00:00") &&
                  s::pins.created_at < statement_at("2019-05-31 22:00:00"))
           .order_by(s::pins.id.desc())
           .limit(20),
       "SELECT " + kPinColumns +
           " FROM `pins` WHERE `pins`.`board_id` = ? AND `pins`.`id` < ? AND `pins`.`created_at` "
           ">= ? AND `pins`.`created_at` < ? ORDER BY `pins`.`id` DESC LIMIT ?",
       {i64(7), i64(99), Value::text(Kind::Timestamp, "2019-04-30 22:00:00"),
        Value::text(Kind::Timestamp, "2019-05-31 22:00:00"), i64(20)}},
      {"pinned scope",
       select(s::pins.all())
           .from(left_join(s::pins, s::vboard_pins, s::vboard_pins.id == s::pins.id))
           .where(s::pins.id > 5)
           .where(s::vboard_pins.board_id == 0)
           .order_by(s::pins.id.asc())
           .limit(20),
       "SELECT " + kPinColumns +
           " FROM (`pins` LEFT OUTER JOIN `vboard_pins` ON `vboard_pins`.`id` = `pins`.`id`) "
           "WHERE `pins`.`id` > ? AND `vboard_pins`.`board_id` = ? ORDER BY `pins`.`id` ASC "
           "LIMIT ?",
       {i64(5), i64(0), i64(20)}},
      {"defaults only",
       select(s::pins.all()).from(s::pins).order_by(s::pins.id.desc()).limit(20),
       "SELECT " + kPinColumns + " FROM `pins` ORDER BY `pins`.`id` DESC LIMIT ?",
       {i64(20)}},
      {"pin ids of a range, uncategorized",
       select({s::pins.id})
           .from(s::pins)
           .where(s::pins.board_id.is_null())
           .where(s::pins.id >= 10 && s::pins.id < 20)
           .order_by(s::pins.id.asc()),
       "SELECT `pins`.`id` FROM `pins` WHERE `pins`.`board_id` IS NULL AND `pins`.`id` >= ? AND "
       "`pins`.`id` < ? ORDER BY `pins`.`id` ASC",
       {i64(10), i64(20)}},
      {"count of pins not synced",
       select({count_star()})
           .from(s::pins)
           .where(s::pins.remote_id.is_null() && s::pins.is_local == 0)
           .limit(1),
       "SELECT COUNT(*) FROM `pins` WHERE `pins`.`remote_id` IS NULL AND `pins`.`is_local` = ? "
       "LIMIT ?",
       {i16(0), i64(1)}},
      {"oldest change-log rows",
       select(s::logs.all()).from(s::logs).order_by(s::logs.id).limit(100),
       "SELECT `logs`.`id`, `logs`.`table_name`, `logs`.`row_key`, `logs`.`action`, "
       "`logs`.`old_value`, `logs`.`new_value`, `logs`.`created_at` FROM `logs` ORDER BY "
       "`logs`.`id` LIMIT ?",
       {i64(100)}},
      {"membership times of a virtual board",
       select({s::vboard_pins.added_at})
           .from(s::vboard_pins)
           .where(s::vboard_pins.board_id == 3)
           .order_by(s::vboard_pins.added_at),
       "SELECT `vboard_pins`.`added_at` FROM `vboard_pins` WHERE `vboard_pins`.`board_id` = ? "
       "ORDER BY `vboard_pins`.`added_at`",
       {i64(3)}},
      {"pins 8, every optional value present",
       update(s::pins)
           .set({s::pins.status.set(models::PinFlags::SYNC),
                 s::pins.remote_id.set_if(std::optional<std::int64_t>(9)),
                 s::pins.remote_board_id.set_if(std::optional<std::int64_t>(8)),
                 s::pins.file_farm.set_if(std::optional<std::string>("f")),
                 s::pins.file_bucket.set_if(std::optional<std::string>("b")),
                 s::pins.file_key.set_if(std::optional<std::string>("k")),
                 s::pins.img_type.set("jpeg"), s::pins.img_width.set(640),
                 s::pins.img_height.set(480), s::pins.img_frames.set(1),
                 s::pins.img_theme.set_if(std::optional<std::string>("fff"))})
           .where(s::pins.id == 5),
       "UPDATE `pins` SET `status` = ?, `remote_id` = ?, `remote_board_id` = ?, `file_farm` = ?, "
       "`file_bucket` = ?, `file_key` = ?, `img_type` = ?, `img_width` = ?, `img_height` = ?, "
       "`img_frames` = ?, `img_theme` = ? WHERE `pins`.`id` = ?",
       {Value::integer(Kind::Flags, 1), i64(9), i64(8), text("f"), text("b"), text("k"),
        text("jpeg"), i32(640), i32(480), i32(1), text("fff"), i64(5)}},
      {"pins 8, no optional value",
       update(s::pins)
           .set({s::pins.status.set(1), s::pins.remote_id.set_if(std::optional<std::int64_t>()),
                 s::pins.remote_board_id.set_if(std::optional<std::int64_t>()),
                 s::pins.file_farm.set_if(std::optional<std::string>()),
                 s::pins.file_bucket.set_if(std::optional<std::string>()),
                 s::pins.file_key.set_if(std::optional<std::string>()), s::pins.img_type.set("gif"),
                 s::pins.img_width.set(1), s::pins.img_height.set(2), s::pins.img_frames.set(3),
                 s::pins.img_theme.set_if(std::optional<std::string>())})
           .where(s::pins.id == 5),
       "UPDATE `pins` SET `status` = ?, `img_type` = ?, `img_width` = ?, `img_height` = ?, "
       "`img_frames` = ? WHERE `pins`.`id` = ?",
       {Value::integer(Kind::Flags, 1), text("gif"), i32(1), i32(2), i32(3), i64(5)}},
      {"tags 1",
       update(s::tags).set(s::tags.pin_count.add(1)).where(s::tags.name == "cat"),
       "UPDATE `tags` SET `pin_count` = `tags`.`pin_count` + ? WHERE `tags`.`name` = ?",
       {i32(1), text("cat")}},
      {"boards 10",
       update(s::boards)
           .set({s::boards.pin_count.add(1), s::boards.covers.set("1,2"),
                 s::boards.used_at.set(statement_at("2020-01-01 00:00:00"))})
           .where(s::boards.id == 4),
       "UPDATE `boards` SET `pin_count` = `boards`.`pin_count` + ?, `covers` = ?, `used_at` = ? "
       "WHERE `boards`.`id` = ?",
       {i32(1), text("1,2"), Value::text(Kind::Timestamp, "2020-01-01 00:00:00"), i64(4)}},
      {"nullable assignment of an absent value binds NULL",
       update(s::pins)
           .set({s::pins.board_id.set(std::nullopt),
                 s::pins.updated_at.set(statement_at("2020-01-02 03:04:05.250"))})
           .where(s::pins.board_id == 4),
       "UPDATE `pins` SET `board_id` = ?, `updated_at` = ? WHERE `pins`.`board_id` = ?",
       {Value::null(Kind::Int64), Value::text(Kind::Timestamp, "2020-01-02 03:04:05.250"), i64(4)}},
      {"id-cache entry",
       replace_into(s::id_cache)
           .values({s::id_cache.cache_key.set(1), s::id_cache.obj_id.set(std::int64_t{77}),
                    s::id_cache.obj_type.set(2)}),
       "REPLACE INTO `id_cache` (`cache_key`, `obj_id`, `obj_type`) VALUES (?, ?, ?)",
       {i16(1), i64(77), i16(2)}},
      {"insert leaves out an absent optional column",
       insert_into(s::tasks).values({s::tasks.id.set(std::int64_t{1}), s::tasks.name.set("n"),
                                     s::tasks.message.set_if(std::optional<std::string>())}),
       "INSERT INTO `tasks` (`id`, `name`) VALUES (?, ?)",
       {i64(1), text("n")}},
      {"removal of all tags", delete_from(s::tags), "DELETE FROM `tags`", {}},
      {"list condition",
       delete_from(s::logs).where(in_list(s::logs.id, std::vector<std::int64_t>{3, 5})),
       "DELETE FROM `logs` WHERE `logs`.`id` IN (?, ?)",
       {i64(3), i64(5)}},
      {"empty list condition",
       select(s::boards.all())
           .from(s::boards)
           .where(in_list(s::boards.id, std::vector<std::int64_t>{})),
       "SELECT `boards`.`id`, `boards`.`remote_id`, `boards`.`collection_id`, `boards`.`title`, "
       "`boards`.`title_pinyin`, `boards`.`description`, `boards`.`category_id`, "
       "`boards`.`created_at`, `boards`.`updated_at`, `boards`.`used_at`, `boards`.`pin_count`, "
       "`boards`.`is_private`, `boards`.`is_local`, `boards`.`fetch_master`, `boards`.`cover_id`, "
       "`boards`.`covers`, `boards`.`seq`, `boards`.`collection_seq` FROM `boards` WHERE 1=0",
       {}},
      {"names in a list and below a count",
       delete_from(s::tags).where(in_list(s::tags.name, std::vector<std::string>{"a"}) &&
                                  s::tags.pin_count < 1),
       "DELETE FROM `tags` WHERE `tags`.`name` IN (?) AND `tags`.`pin_count` < ?",
       {text("a"), i32(1)}},
  };
  for (const auto& c : cases) {
    // The three checks below are shared by all the cases, so a failure could not be told apart
    // without the name.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stmt.sql, c.sql);
    // Order counts as much as content, since the `?` marks are filled by position.
    EXPECT_EQ(c.stmt.binds, c.binds);
    // An absent optional or an empty list is no reason for refusal as long as a complete statement
    // remains.
    EXPECT_FALSE(c.stmt.refused);
  }
}

// The text of a list condition changes with the number of items: two ids give `IN (?, ?)`, three
// would give another text. Keeping each length prepared would fill a cache with statements that
// are seldom used again, so such statements are marked as not cacheable.
TEST(Statement, ListsAreNotKeptPrepared) {
  const Statement fixed = select({s::pins.id}).from(s::pins).where(s::pins.id == 1);
  // One item gives `IN (?)`, a text as steady as the fixed one, and the mark is still expected to
  // be off.
  const Statement listed =
      select({s::pins.id}).from(s::pins).where(in_list(s::pins.id, std::vector<std::int64_t>{1}));
  EXPECT_TRUE(fixed.cacheable);
  EXPECT_FALSE(listed.cacheable);
}

// The only assignment is an absent optional, so nothing is left to put after SET and no valid
// UPDATE can be written. The builder reports this in the statement's `refused` text, which has to
// be looked at before the SQL is used.
TEST(Statement, AChangesetWithNothingPresentIsRefused) {
  const Statement stmt = update(s::boards)
                             .set(s::boards.remote_id.set_if(std::optional<std::int64_t>()))
                             .where(s::boards.id == 1);
  // Must stop the test when it fails, because the next check dereferences `refused`.
  ASSERT_TRUE(stmt.refused);
  EXPECT_EQ(*stmt.refused, "There are no changes to save. This query cannot be built");
}

// A statement built once and run with other values is the statement built with them; values
// that do not fill its places refuse it.
TEST(Statement, WithValuesIsTheStatementBuiltWithThem) {
  // The explicit build() matters here: the lambda deduces its return type, so without it the
  // result would be the unfinished builder. Elsewhere in these tests, naming Statement as the
  // target type does the conversion.
  const auto build = [](std::int32_t step, std::string_view covers, std::int64_t id) {
    return update(s::boards)
        .set({s::boards.pin_count.add(step), s::boards.covers.set(covers)})
        .where(s::boards.id == id)
        .build();
  };
  // None of these three values survives below; what is reused is the text with its three places.
  const Statement built = build(1, "", 0);
  // Values are given in the order of the `?` marks: the step, the covers, then the id. value_of
  // takes the column along so that each value gets that column's kind, Int32 for the 2 and Int64
  // for the 9.
  const Statement again = with_values(
      built, {value_of(s::boards.pin_count, std::int32_t{2}), value_of(s::boards.covers, "7,6"),
              value_of(s::boards.id, std::int64_t{9})});
  const Statement direct = build(2, "7,6", 9);
  EXPECT_EQ(again.sql, direct.sql);
  EXPECT_EQ(again.binds, direct.binds);
  // The comparison with `direct` would also hold if both ways went wrong alike, so the binds are
  // checked against literal values too.
  EXPECT_EQ(again.binds, (std::vector<Value>{i32(2), text("7,6"), i64(9)}));
  EXPECT_FALSE(again.refused);

  // LIMIT is a place like the others, so its value is passed again after the id: 4, then 1. The
  // statement also carries the limit as `row_limit`, which must still be there once the values are
  // filled in.
  const Statement limited = select({s::pins.id}).from(s::pins).where(s::pins.id == 1).limit(1);
  EXPECT_EQ(with_values(limited, {i64(4), i64(1)}).row_limit, 1);
  // Two values for three places: the statement is refused instead of being left with an unfilled
  // `?`. The message gives both counts and the SQL, so the mismatch can be traced to its
  // statement.
  const Statement short_of_one = with_values(built, {i32(2), text("7,6")});
  ASSERT_TRUE(short_of_one.refused);
  EXPECT_EQ(*short_of_one.refused,
            "2 values for the 3 places of UPDATE `boards` SET `pin_count` = `boards`.`pin_count` "
            "+ ?, `covers` = ? WHERE `boards`.`id` = ?");
}

// A backtick inside a name is doubled; left single, it would end the quoted name early and the
// rest would be read as SQL.
TEST(Statement, NamesAreQuotedAndShowInDebugOutput) {
  EXPECT_EQ(quote_ident("a`b"), "`a``b`");
  EXPECT_EQ(s::pins.board_id.debug(), "board_id");
  EXPECT_EQ(TableRef::debug(), "table");
  EXPECT_EQ(AllColumns::debug(), "star");
  // The bound text contains a double quote, which the debug form escapes so that the end of the
  // value stays clear.
  const Statement stmt = select({s::kvs.v}).from(s::kvs).where(s::kvs.k == "a\"b");
  EXPECT_EQ(stmt.debug(),
            "SELECT `kvs`.`v` FROM `kvs` WHERE `kvs`.`k` = ? -- binds: [Text(\"a\\\"b\")]");
}

// The order of all() matters to whatever reads a row cell by cell: two swapped columns would put
// values into the wrong fields without any error from the database.
TEST(Statement, AllColumnsFollowTheQuerySideOrder) {
  std::vector<std::string_view> names;
  for (const auto& c : s::logs.all().columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"id", "table_name", "row_key", "action",
                                                  "old_value", "new_value", "created_at"}));
  // The counts catch a column added to or removed from the larger tables; the 18 of boards are the
  // ones listed in the "empty list condition" case.
  EXPECT_EQ(s::pins.all().columns.size(), 27u);
  EXPECT_EQ(s::boards.all().columns.size(), 18u);
  // Nullability is stated per column and can't be inferred from the name: both of these ids may be
  // NULL.
  EXPECT_TRUE(s::vboard_pins.id.nullable);
  EXPECT_TRUE(s::id_cache.obj_id.nullable);
  EXPECT_FALSE(s::logs.action.nullable);
  // The column name does not give the kind away either: `pins.status` holds Flags, while Status is
  // the kind of `pins.file_location` and of `tasks.status`.
  EXPECT_EQ(s::pins.status.kind, Kind::Flags);
  EXPECT_EQ(s::pins.file_location.kind, Kind::Status);
}

}  // namespace
}  // namespace tuvel_library::store
