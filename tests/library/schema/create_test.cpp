/*
 * Pins down what a newly created library database contains and how its rules behave. The fixture
 * opens a database in an empty directory, which creates the schema, and rows() runs SQL on its
 * connection and returns the result as text. Those tests compare the stored definitions with a
 * fixed list and then try the triggers, unique columns and defaults with real rows. The last two
 * tests take the script from schema_sql_v1() by itself: one checks its text, the other runs it
 * twice on an in-memory database.
 */
#include "library/schema/create.h"

#include <gtest/gtest.h>

#include <string>

#include "library/schema/indexes.h"
#include "library/schema/pin_days.h"
#include "library/store/database.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::schema {
namespace {

using testing::Rows;
using testing::sql_rows;

// The schema objects of a new database as SQLite keeps them.
const Rows kVersion7Schema = {
    {"index", "idx_pins_board_id", "CREATE INDEX idx_pins_board_id ON pins (board_id)"},
    {"index", "idx_tasks_key", "CREATE INDEX idx_tasks_key ON tasks (key)"},
    {"table", "boards", R"(CREATE TABLE boards (
  id BIGINT NOT NULL PRIMARY KEY,
  remote_id BIGINT NULL,
  collection_id BIGINT NOT NULL DEFAULT -1,
  title VARCHAR(100) NOT NULL,
  title_pinyin VARCHAR(100) NOT NULL,
  description TEXT NULL,
  category_id VARCHAR(32) NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  used_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  pin_count INT NOT NULL DEFAULT 0,
  is_private INT(1) NOT NULL DEFAULT 0,
  is_local INT(1) NOT NULL DEFAULT 0,
  fetch_master INT(1) NOT NULL DEFAULT 0,
  cover_id BIGINT NULL,
  covers VARCHAR(100) NOT NULL,
  seq INT NOT NULL DEFAULT 0,
  collection_seq INT NOT NULL DEFAULT 0,
  CONSTRAINT uniq_board_remote_id UNIQUE (remote_id)
))"},
    {"table", "collections", R"(CREATE TABLE collections (
  id BIGINT NOT NULL PRIMARY KEY,
  remote_id BIGINT NULL,
  title VARCHAR(100) NOT NULL,
  title_pinyin VARCHAR(100) NOT NULL,
  description TEXT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  seq INT NOT NULL DEFAULT 0,
  expanded INT(1) NOT NULL DEFAULT 0,
  is_local INT(1) NOT NULL DEFAULT 0,
  CONSTRAINT uniq_collection_remote_id UNIQUE (remote_id)
))"},
    {"table", "id_cache", R"(CREATE TABLE id_cache (
          cache_key  INT(4) NOT NULL,
          obj_id     BIGINT NOT NULL,
          obj_type   INT(1) NOT NULL DEFAULT 0,
          PRIMARY KEY(cache_key, obj_id)
        ))"},
    {"table", "kvs", R"(CREATE TABLE kvs (
          k VARCHAR(100) NOT NULL PRIMARY KEY,
          v TEXT NOT NULL
        ))"},
    {"table", "logs", R"(CREATE TABLE logs (
          id         INTEGER PRIMARY KEY,
          table_name VARCHAR(30) NOT NULL,
          row_key    BIGINT NOT NULL,
          old_value  TEXT,
          new_value  TEXT,
          action     INT(1),
          created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
        ))"},
    {"table", "pins", R"(CREATE TABLE pins (
  id BIGINT NOT NULL PRIMARY KEY,
  remote_id BIGINT NULL UNIQUE,
  remote_board_id BIGINT NULL,
  board_id BIGINT NULL,
  media_type TINYINT NOT NULL,
  link VARCHAR(255) DEFAULT NULL,
  raw_text TEXT DEFAULT NULL,
  tags TEXT DEFAULT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  is_private INT(1) NOT NULL DEFAULT 0,
  is_local INT(1) NOT NULL DEFAULT 0,
  status INT(1) NOT NULL DEFAULT 0,
  file_location INT(1) NOT NULL DEFAULT 0,
  file_url TEXT NULL,
  file_name VARCHAR(255) NOT NULL,
  file_length INT NOT NULL,
  file_farm VARCHAR(32) NULL,
  file_bucket VARCHAR(32) NULL,
  file_key VARCHAR(64) NULL,
  img_type VARCHAR(50) NOT NULL,
  img_width INT NOT NULL,
  img_height INT NOT NULL,
  img_frames SMALLINT NOT NULL DEFAULT 1,
  img_theme VARCHAR(5) NULL,
  img_palette VARCHAR(150) NULL,
  img_hash VARCHAR(60) NULL,
  CONSTRAINT uniq_pin_remote_id UNIQUE (remote_id)
))"},
    {"table", "tags", R"(CREATE TABLE tags (
  name VARCHAR(100) NOT NULL PRIMARY KEY,
  pinyin VARCHAR(100) NOT NULL,
  category VARCHAR(1) NOT NULL,
  pin_count INT NOT NULL DEFAULT 0
))"},
    {"table", "tasks", R"(CREATE TABLE tasks (
          id         BIGINT NOT NULL PRIMARY KEY,
          name       VARCHAR(50) NOT NULL,
          key        VARCHAR(50) NOT NULL,
          priority   INT NOT NULL,
          is_long    INT(1) NOT NULL DEFAULT 0,
          cascade    INT(1) NOT NULL DEFAULT 1,
          created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
          run_at     TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
          data       TEXT NOT NULL,
          status     TINYINT NOT NULL,
          run_count  INT NOT NULL,
          progress   TEXT NOT NULL,
          message    TEXT NULL
        ))"},
    {"table", "vboard_pins", R"(CREATE TABLE vboard_pins (
  id BIGINT NOT NULL,
  board_id BIGINT NOT NULL,
  added_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY(id, board_id),
  FOREIGN KEY(id) REFERENCES pins(id),
  FOREIGN KEY(board_id) REFERENCES vboards(id)
))"},
    {"table", "vboards", R"(CREATE TABLE vboards (
  id BIGINT NOT NULL PRIMARY KEY,
  remote_id BIGINT NULL,
  title VARCHAR(100) NOT NULL,
  title_pinyin VARCHAR(100) NOT NULL,
  description TEXT NULL,
  created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  updated_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  used_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  pin_count INT NOT NULL DEFAULT 0,
  CONSTRAINT uniq_vboard_remote_id UNIQUE (remote_id)
))"},
    {"trigger", "dec_vboards_pin_count_after_delete_vboard_pins",
     "CREATE TRIGGER dec_vboards_pin_count_after_delete_vboard_pins AFTER DELETE ON vboard_pins \n"
     "        BEGIN\n"
     "          UPDATE vboards SET pin_count = pin_count - 1 WHERE id = old.board_id;\n"
     "        END"},
    {"trigger", "delete_vboard_pin_before_delete_pin",
     "CREATE TRIGGER delete_vboard_pin_before_delete_pin BEFORE DELETE ON pins \n"
     "        BEGIN\n"
     "          DELETE FROM vboard_pins WHERE id = old.id;\n"
     "        END"},
    {"trigger", "inc_vboards_pin_count_after_insert_vboard_pins",
     "CREATE TRIGGER inc_vboards_pin_count_after_insert_vboard_pins AFTER INSERT ON vboard_pins \n"
     "        BEGIN\n"
     "          UPDATE vboards SET pin_count = pin_count + 1, used_at = DATETIME('NOW') WHERE id = "
     "new.board_id;\n"
     "        END"},
};

// The created objects; the browsing indexes and the day counts that opening adds have their own
// tests.
std::string schema_query() {
  // Collects the excluded names as a quoted list, for example 'a', 'b', where only the first goes
  // without a leading comma. The condition on sql drops the indexes SQLite makes by itself for
  // PRIMARY KEY and UNIQUE, which have no text. Ordering by type and name puts indexes first, then
  // tables, then triggers, so the expected list has to be kept in that order.
  std::string browsing;
  const auto add = [&](std::string_view name) {
    browsing += browsing.empty() ? "'" : ", '";
    // Names go into the SQL without escaping, so none may contain an apostrophe.
    browsing += name;
    browsing += "'";
  };
  for (const schema::IndexDef& index : schema::browsing_indexes()) add(index.name);
  for (std::string_view name : schema::pin_days::object_names()) add(name);
  return "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT IN (" +
         browsing + ") ORDER BY type, name";
}

class NewDatabase : public ::testing::Test {
 protected:
  // A failed assertion in SetUp makes the framework skip the test's body, so rows() is not reached
  // with an empty db_.
  void SetUp() override {
    auto db = store::Database::open((dir_ / "database/tuvel.db").string(), false,
                                    {.key_dir = dir_ / "config"});
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
  }
  // Every value comes back as text, an SQL NULL as the word NULL. A statement that returns nothing
  // gives an empty Rows, and a refused one gives something else; the tests below use this to tell
  // success from failure with EXPECT_EQ or EXPECT_NE against Rows{}.
  Rows rows(const std::string& sql) {
    return db_->with_conn([&](store::Connection& c) { return sql_rows(c, sql); });
  }

  testing::TempDir dir_;
  std::optional<store::Database> db_;
};

TEST_F(NewDatabase, HoldsExactlyTheVersion7Schema) {
  // SQLite keeps a definition as it was written, apart from its opening words, where IF NOT EXISTS
  // is dropped. Spaces and line breaks inside it therefore count, and a change to the layout of
  // the script alone makes this comparison fail.
  EXPECT_EQ(rows(schema_query()), kVersion7Schema);
  // The version is the only entry a new database has in kvs.
  EXPECT_EQ(rows("SELECT k, v FROM kvs"), (Rows{{"schema_version", "7"}}));
  // The one ready-made row, with id 0. The later tests put their pins on it, and its title_pinyin
  // holds the title followed by its spelling.
  EXPECT_EQ(rows("SELECT id, title, title_pinyin, pin_count, remote_id, description FROM vboards"),
            (Rows{{"0", "看板", "看板 kan ban", "0", "NULL", "NULL"}}));
  // No object may have a name starting with log_. The first four characters are compared because
  // the underscore is a wildcard in LIKE: the pattern log_% would also match the table logs.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM sqlite_master WHERE substr(name, 1, 4) = 'log_'"),
            (Rows{{"0"}}));
}

TEST_F(NewDatabase, MembershipTriggersKeepTheVboardCount) {
  // Names only the id and the columns that are NOT NULL without a default, which is the least a
  // pin can be stored with. Another such column in the schema would make this insert fail.
  ASSERT_EQ(rows("INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
                 "img_height) VALUES (5, 0, 'a.jpg', 1, 'jpeg', 1, 1)"),
            Rows{});
  // The insert trigger on vboard_pins raises the count from 0 to 1 and renews used_at.
  ASSERT_EQ(rows("INSERT INTO vboard_pins (id, board_id) VALUES (5, 0)"), Rows{});
  // The times are compared as text, which works because both have the same fixed format. The five
  // seconds allow for the clock moving on between the two statements.
  EXPECT_EQ(rows("SELECT pin_count, used_at = DATETIME('NOW') OR used_at > "
                 "DATETIME('NOW', '-5 seconds') FROM vboards WHERE id = 0"),
            (Rows{{"1", "1"}}));
  // Two triggers work in a chain: the one before the pin's deletion removes its membership, and
  // the one after the membership's deletion lowers the count back to 0. The membership has to go
  // first, since its foreign key refers to the pin.
  ASSERT_EQ(rows("DELETE FROM pins WHERE id = 5"), Rows{});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM vboard_pins"), (Rows{{"0"}}));
  EXPECT_EQ(rows("SELECT pin_count FROM vboards WHERE id = 0"), (Rows{{"0"}}));
  // A membership of a pin that does not exist is refused.
  EXPECT_NE(rows("INSERT INTO vboard_pins (id, board_id) VALUES (6, 0)"), Rows{});
}

TEST_F(NewDatabase, KeepsRemoteIdsUniqueAndFillsDefaults) {
  // All three boards start with a NULL remote_id. A UNIQUE column accepts any number of NULLs, so
  // local rows do not collide with one another.
  ASSERT_EQ(rows("INSERT INTO boards (id, title, title_pinyin, covers) VALUES (1, 'a', 'a ', ''), "
                 "(2, 'b', 'b ', ''), (3, 'c', 'c ', '')"),
            Rows{});
  ASSERT_EQ(rows("UPDATE boards SET remote_id = 9 WHERE id = 1"), Rows{});
  // Board 1 already has 9, so the update is refused as a whole.
  EXPECT_NE(rows("UPDATE boards SET remote_id = 9 WHERE id = 2"), Rows{});
  // Board 3 was left alone by the updates and shows the plain defaults; a collection_id of -1 is
  // filled in when none is given.
  EXPECT_EQ(rows("SELECT collection_id, pin_count, seq FROM boards WHERE id = 3"),
            (Rows{{"-1", "0", "0"}}));
  ASSERT_EQ(rows("INSERT INTO tasks (id, name, key, priority, data, status, run_count, progress) "
                 "VALUES (1, 'n', 'k', 1, '{}', 0, 0, '{}')"),
            Rows{});
  // A task stored without these two columns cascades and is not long.
  EXPECT_EQ(rows("SELECT cascade, is_long FROM tasks"), (Rows{{"1", "0"}}));
  ASSERT_EQ(rows("INSERT INTO pins (id, media_type, file_name, file_length, img_type, img_width, "
                 "img_height) VALUES (5, 0, 'a.jpg', 1, 'jpeg', 1, 1), (6, 0, 'b.jpg', 1, 'jpeg', "
                 "1, 1)"),
            Rows{});
  EXPECT_EQ(rows("SELECT img_frames FROM pins WHERE id = 5"), (Rows{{"1"}}));
  ASSERT_EQ(rows("UPDATE pins SET remote_id = 4 WHERE id = 5"), Rows{});
  // The same rule as for boards: two NULLs were accepted above, but a second 4 is not.
  EXPECT_NE(rows("UPDATE pins SET remote_id = 4 WHERE id = 6"), Rows{});
}

TEST(SchemaSql, JoinsItsPiecesWithOneLineFeed) {
  // This is the script before SQLite has read it, so IF NOT EXISTS and the semicolons are still
  // there, unlike in the stored definitions compared above.
  const std::string sql = schema_sql_v1();
  EXPECT_TRUE(sql.starts_with("CREATE TABLE IF NOT EXISTS boards (\n  id BIGINT NOT NULL"));
  EXPECT_NE(sql.find("  CONSTRAINT uniq_board_remote_id UNIQUE (remote_id)\n);\n"
                     "CREATE TABLE IF NOT EXISTS vboards (\n"),
            std::string::npos);
  // The insert comes after the creation of a table and before pins. It names only three columns
  // and leaves the count and the times to their defaults.
  EXPECT_NE(sql.find("\n);\nINSERT INTO vboards (id, title, title_pinyin) VALUES (0, '看板', "
                     "'看板 kan ban');\nCREATE TABLE IF NOT EXISTS pins (\n"),
            std::string::npos);
  EXPECT_NE(sql.find("\n);\nCREATE INDEX idx_pins_board_id ON pins (board_id);\nCREATE TABLE IF "
                     "NOT EXISTS collections (\n"),
            std::string::npos);
  // The text of the triggers ends with a line of spaces and an empty line, and the next statement
  // is indented. These belong to the pieces themselves and have to stay when one is edited.
  EXPECT_NE(sql.find("new.board_id;\n        END;\n        \n\n        CREATE TABLE IF NOT "
                     "EXISTS kvs (\n"),
            std::string::npos);
  EXPECT_NE(sql.find("        );\n        CREATE INDEX idx_tasks_key ON tasks (key);\n\n"),
            std::string::npos);
  // The version row is written last. The statements run in order, so a script that stops earlier
  // does not leave a version behind.
  EXPECT_TRUE(
      sql.ends_with("          PRIMARY KEY(cache_key, obj_id)\n        );\n"
                    "INSERT INTO kvs (k, v) VALUES ('schema_version', '7');"));
}

TEST(SchemaSql, RefusesToRunOnAnExistingSchema) {
  auto c = store::Connection::open(":memory:");
  ASSERT_TRUE(c);
  // The first run fills an empty database and has to succeed; otherwise the refusal below would
  // prove nothing.
  ASSERT_TRUE(c->batch(schema_sql_v1()));
  // IF NOT EXISTS lets the boards and vboards tables pass a second time, but the insert of vboard
  // 0 meets the row already there and breaks the primary key. The index on pins, created without
  // IF NOT EXISTS, could not be made twice either. The error leaves the transaction's function and
  // becomes the result checked here.
  auto again =
      c->immediate_transaction([](store::Connection& tx) { return tx.batch(schema_sql_v1()); });
  EXPECT_FALSE(again);
  // Still the single row from the first run: the refused script has not added another.
  EXPECT_EQ(sql_rows(*c, "SELECT COUNT(*) FROM vboards"), (Rows{{"1"}}));
}

}  // namespace
}  // namespace tuvel_library::schema
