/*
 * Checks the change-log triggers first as generated SQL text and then by their effect in a real
 * database. The text tests call the builders directly and compare strings. The fixture tests open
 * a new database in a temporary directory, where row changes go unlogged until enable_triggers
 * runs, then change rows and read the logs table back in id order. Most of them empty logs before
 * the step under test, so that the expected rows are exactly those it caused.
 */
#include "library/schema/triggers.h"

#include <gtest/gtest.h>

#include <string>

#include "library/schema/columns.h"
#include "library/store/database.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::schema {
namespace {

using testing::Rows;
using testing::sql_rows;

// The second argument names the column that becomes row_key. Insert and update read it from new,
// while delete must read it from old because no new row exists then. The action codes are 1 for
// insert, 2 for update and 0 for delete.
TEST(TriggerSql, BuildsTheThreeTriggersOfATable) {
  const auto names = field_names(kTagsColumns);
  EXPECT_EQ(
      create_trigger_sql("tags", "pin_count", names),
      "\n        CREATE TRIGGER IF NOT EXISTS log_tags_insert AFTER INSERT ON tags"
      "\n        BEGIN"
      "\n          INSERT INTO logs (table_name, row_key, action, new_value)"
      "\n          VALUES ('tags', new.pin_count, 1, json_object('name', new.name, 'pinyin', "
      "new.pinyin, 'category', new.category, 'pin_count', new.pin_count));"
      "\n        END;"
      "\n        CREATE TRIGGER IF NOT EXISTS log_tags_update AFTER UPDATE ON tags"
      "\n        BEGIN"
      "\n          INSERT INTO logs (table_name, row_key, action, old_value, new_value)"
      "\n          VALUES ('tags', new.pin_count, 2, json_object('name', old.name, 'pinyin', "
      "old.pinyin, 'category', old.category, 'pin_count', old.pin_count), json_object('name', "
      "new.name, 'pinyin', new.pinyin, 'category', new.category, 'pin_count', "
      "new.pin_count));"
      "\n        END;"
      "\n        CREATE TRIGGER IF NOT EXISTS log_tags_delete AFTER DELETE ON tags"
      "\n        BEGIN"
      "\n          INSERT INTO logs (table_name, row_key, action, old_value)"
      "\n          VALUES ('tags', old.pin_count, 0, json_object('name', old.name, 'pinyin', "
      "old.pinyin, 'category', old.category, 'pin_count', old.pin_count));"
      "\n        END;");
  // Boards has a long column list, so only both ends of the JSON expression are compared.
  const std::string boards = json_encode_sql("new", field_names(kBoardsColumns));
  EXPECT_TRUE(boards.starts_with("json_object('id', new.id, 'remote_id', new.remote_id, "));
  EXPECT_TRUE(boards.ends_with("'collection_seq', new.collection_seq)"));
  // Each table's text begins on an empty line.
  EXPECT_NE(trigger_sql_v1().find("END;\n\n        CREATE TRIGGER IF NOT EXISTS log_pins_insert"),
            std::string::npos);
}

// Members are destroyed in reverse order, so db_ goes before dir_, the directory that holds its
// file and its key directory.
class ChangeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db =
        store::Database::open((dir_ / "tuvel.db").string(), false, {.key_dir = dir_ / "config"});
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
  }
  Rows rows(const std::string& sql) {
    return db_->with_conn([&](store::Connection& c) { return sql_rows(c, sql); });
  }
  // Only for statements that return no rows; a query with results would fail the comparison with
  // the empty Rows.
  void exec(const std::string& sql) { ASSERT_EQ(rows(sql), Rows{}) << sql; }

  testing::TempDir dir_;
  std::optional<store::Database> db_;
};

constexpr const char* kLogs =
    "SELECT table_name, row_key, action, old_value, new_value FROM logs ORDER BY id";

TEST_F(ChangeLog, RecordsEveryRowChangeOnceInstalled) {
  // The triggers are not installed yet, so this insert must leave no trace in logs.
  exec("INSERT INTO boards (id, title, title_pinyin, covers) VALUES (1, 'x', 'x ', '')");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM logs"), (Rows{{"0"}}));

  ASSERT_TRUE(db_->enable_triggers());
  exec("DELETE FROM logs");
  // The timestamps are spelled out so that the logged JSON can be compared with fixed text.
  exec(
      "INSERT INTO boards (id, title, title_pinyin, covers, created_at, updated_at, used_at, "
      "is_local) VALUES (42, 'a', 'a ', '', '2019-05-03 14:25:01', '2019-05-03 14:25:01', "
      "'2019-05-03 14:25:01', 1)");
  exec("UPDATE boards SET title = 'b' WHERE id = 42");
  // The last value is pin_count, the key column of the tags triggers, so both tag entries below
  // carry row_key 3.
  exec("INSERT INTO tags VALUES ('cat', 'cat', 'C', 3)");
  exec("DELETE FROM tags WHERE name = 'cat'");
  const std::string a =
      R"({"id":42,"remote_id":null,"collection_id":-1,"title":"a","title_pinyin":"a ",)"
      R"("description":null,"category_id":null,"created_at":"2019-05-03 14:25:01",)"
      R"("updated_at":"2019-05-03 14:25:01","used_at":"2019-05-03 14:25:01","pin_count":0,)"
      R"("is_private":0,"is_local":1,"fetch_master":0,"cover_id":null,"covers":"","seq":0,)"
      R"("collection_seq":0})";
  // The update changes one column, yet the log holds the whole row before and after. The replaced
  // text, "title":"a" with its quotes, is 11 characters long and does not match inside
  // title_pinyin.
  std::string b = a;
  b.replace(b.find(R"("title":"a")"), 11, R"("title":"b")");
  const std::string tag = R"({"name":"cat","pinyin":"cat","category":"C","pin_count":3})";
  EXPECT_EQ(rows(kLogs), (Rows{{"boards", "42", "1", "NULL", a},
                               {"boards", "42", "2", a, b},
                               {"tags", "3", "1", "NULL", tag},
                               {"tags", "3", "0", tag, "NULL"}}));
}

TEST_F(ChangeLog, LogsMembershipsBeforeTheirPin) {
  ASSERT_TRUE(db_->enable_triggers());
  exec(
      "INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, img_height)"
      " VALUES (5, 0, 'a.jpg', 1, 'jpeg', 1, 1)");
  // No test statement creates vboard 0; it comes with the new database.
  exec("INSERT INTO vboard_pins (id, board_id, added_at) VALUES (5, 0, '2020-01-01 00:00:00')");
  exec("DELETE FROM logs");
  // One delete yields three entries: the membership goes first (action 0), vboard 0 is updated
  // (action 2), and the pin itself is logged last.
  exec("DELETE FROM pins WHERE id = 5");
  const Rows got = rows("SELECT table_name, row_key, action FROM logs ORDER BY id");
  EXPECT_EQ(got, (Rows{{"vboard_pins", "5", "0"}, {"vboards", "0", "2"}, {"pins", "5", "0"}}));
  EXPECT_EQ(rows("SELECT old_value FROM logs WHERE table_name = 'vboard_pins'"),
            (Rows{{R"({"id":5,"board_id":0,"added_at":"2020-01-01 00:00:00"})"}}));
}

// Eighteen is six logged tables times three events. The second call must succeed and add nothing,
// which the IF NOT EXISTS in the trigger text allows.
TEST_F(ChangeLog, InstallingTwiceLeavesEighteenTriggers) {
  ASSERT_TRUE(db_->enable_triggers());
  ASSERT_TRUE(db_->enable_triggers());
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                 "substr(name, 1, 4) = 'log_'"),
            (Rows{{"18"}}));
}

// Before enable_triggers the database uses a rollback journal with synchronous 0 (OFF), where
// SQLite does not wait for the disk. Afterwards it uses write-ahead logging with synchronous 2
// (FULL).
TEST_F(ChangeLog, EndsThePreImportJournalSettings) {
  EXPECT_EQ(rows("PRAGMA journal_mode"), (Rows{{"delete"}}));
  EXPECT_EQ(rows("PRAGMA synchronous"), (Rows{{"0"}}));
  ASSERT_TRUE(db_->enable_triggers());
  EXPECT_EQ(rows("PRAGMA journal_mode"), (Rows{{"wal"}}));
  EXPECT_EQ(rows("PRAGMA synchronous"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace tuvel_library::schema
