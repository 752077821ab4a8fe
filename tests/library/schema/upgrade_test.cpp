/*
 * Builds library files in the shape that older schema versions had, opens them through
 * store::Database and checks that they arrive at version 7 with their rows intact. The text test
 * pins the SQL that schema_upgrade_sql returns for a starting version. The other tests write a
 * file through a plain store::Connection, which runs no upgrade, and let Database::open read the
 * stored schema_version and act on it. They cover each starting version from 1 to 6, a missing
 * version row, a step that fails, and stored values that need no step or cannot be read as a
 * version.
 */
#include "library/schema/upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library/schema/columns.h"
#include "library/schema/create.h"
#include "library/schema/pin_days.h"
#include "library/schema/triggers.h"
#include "library/store/database.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::schema {
namespace {

using testing::Rows;
using testing::sql_rows;

// Ends the upgrade text, so the new version is recorded after the steps. REPLACE works whether or
// not the row exists, because k is the primary key of kvs.
const std::string kClosing = "REPLACE INTO kvs (k, v) VALUES ('schema_version', '7');";

// Version 7 and above yield no SQL at all, while 0 yields just the version write without any step.
// The value 4000000000 does not fit a signed 32-bit integer, so it would show up as negative if
// the version were narrowed to one.
TEST(UpgradeSql, BuildsOneStepPerVersion) {
  EXPECT_FALSE(schema_upgrade_sql(7));
  EXPECT_FALSE(schema_upgrade_sql(8));
  EXPECT_FALSE(schema_upgrade_sql(4000000000u));
  EXPECT_EQ(schema_upgrade_sql(0), kClosing);
  // From version 6 a single step is left, the log triggers of tags.
  EXPECT_EQ(schema_upgrade_sql(6),
            create_trigger_sql("tags", "pin_count", field_names(kTagsColumns)) + "\n" + kClosing);
  // The text is cumulative: from version 2 come id_cache, boards.used_at, tasks.run_at and the two
  // vboard tables, in that order. SQLite accepts a NOT NULL column in ADD COLUMN only with a
  // constant default, so each timestamp is added with a fixed date and then filled from an
  // existing column by an UPDATE.
  const std::string from2 = *schema_upgrade_sql(2);
  EXPECT_TRUE(from2.starts_with(
      "\n                CREATE TABLE IF NOT EXISTS id_cache (\n"
      "                  cache_key  INT(4) NOT NULL,\n"
      "                  obj_id     BIGINT NOT NULL,\n"
      "                  obj_type   INT(1) NOT NULL DEFAULT 0,\n"
      "                  PRIMARY KEY(cache_key, obj_id)\n"
      "            );\n"
      "\n                ALTER TABLE boards ADD COLUMN used_at TIMESTAMP NOT NULL DEFAULT "
      "'2019-01-01 14:00:00';\n"
      "                UPDATE boards SET used_at = updated_at;\n            \n"
      "\n                ALTER TABLE tasks ADD COLUMN run_at TIMESTAMP NOT NULL DEFAULT "
      "'2019-01-01 14:00:00';\n"
      "                UPDATE tasks SET run_at = created_at;\n            \n" +
      create_table_vboards_sql() + "\n" + create_table_vboard_pins_sql() + "\n"));
  // Starting one version lower puts the is_local step in front of the same sequence.
  EXPECT_TRUE(schema_upgrade_sql(1)->starts_with(
      "ALTER TABLE collections ADD COLUMN is_local INT(1) NOT NULL DEFAULT 0;\n\n"
      "                CREATE TABLE IF NOT EXISTS id_cache ("));
  EXPECT_TRUE(schema_upgrade_sql(1)->ends_with("\n" + kClosing));
}

// Keeps the order of the remaining columns. A name that is not in the list gives a full copy.
std::vector<ColumnDef> without(std::span<const ColumnDef> columns, std::string_view name) {
  std::vector<ColumnDef> out;
  std::copy_if(columns.begin(), columns.end(), std::back_inserter(out),
               [&](const ColumnDef& c) { return c.name != name; });
  return out;
}

// The main database as a library at `version` had it, with rows in every table and the change-log
// triggers of boards, pins and collections that its first import installed.
void make_old_database(const std::filesystem::path& file, int version, bool version_row) {
  auto conn = store::Connection::open(file.string());
  ASSERT_TRUE(conn);
  // boards gained used_at in version 4, so a file below that is built without it. The same holds
  // below for collections, which gained is_local in version 2.
  const auto boards = version < 4
                          ? without(kBoardsColumns, "used_at")
                          : std::vector<ColumnDef>(kBoardsColumns.begin(), kBoardsColumns.end());
  const auto collections =
      version < 2 ? without(kCollectionsColumns, "is_local")
                  : std::vector<ColumnDef>(kCollectionsColumns.begin(), kCollectionsColumns.end());
  const std::string_view board_key[] = {"CONSTRAINT uniq_board_remote_id UNIQUE (remote_id)"};
  const std::string_view pin_key[] = {"CONSTRAINT uniq_pin_remote_id UNIQUE (remote_id)"};
  const std::string_view collection_key[] = {
      "CONSTRAINT uniq_collection_remote_id UNIQUE (remote_id)"};
  // pins and tags use the current column lists at every version. tasks gets run_at from version 5
  // on, placed before data; an upgraded file has it at the end instead, because ALTER TABLE can
  // only append. The plain CREATE INDEX statements expect a file that does not have these indexes
  // yet.
  std::string sql = create_table_sql("boards", boards, board_key) + "\n" +
                    create_table_sql("pins", kPinsColumns, pin_key) +
                    "\nCREATE INDEX idx_pins_board_id ON pins (board_id);\n" +
                    create_table_sql("collections", collections, collection_key) + "\n" +
                    create_table_sql("tags", kTagsColumns, {}) + R"(
        CREATE TABLE IF NOT EXISTS kvs (
          k VARCHAR(100) NOT NULL PRIMARY KEY,
          v TEXT NOT NULL
        );
        CREATE TABLE IF NOT EXISTS tasks (
          id         BIGINT NOT NULL PRIMARY KEY,
          name       VARCHAR(50) NOT NULL,
          key        VARCHAR(50) NOT NULL,
          priority   INT NOT NULL,
          is_long    INT(1) NOT NULL DEFAULT 0,
          cascade    INT(1) NOT NULL DEFAULT 1,
          created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,)" +
                    std::string(version >= 5 ? R"(
          run_at     TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,)"
                                             : "") +
                    R"(
          data       TEXT NOT NULL,
          status     TINYINT NOT NULL,
          run_count  INT NOT NULL,
          progress   TEXT NOT NULL,
          message    TEXT NULL
        );
        CREATE INDEX idx_tasks_key ON tasks (key);
        CREATE TABLE IF NOT EXISTS logs (
          id         INTEGER PRIMARY KEY,
          table_name VARCHAR(30) NOT NULL,
          row_key    BIGINT NOT NULL,
          old_value  TEXT,
          new_value  TEXT,
          action     INT(1),
          created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
        );)";
  // id_cache exists from version 3 on. Its one row lets the upgrade test tell a table that was
  // kept from one that was newly created.
  if (version >= 3) {
    sql += R"(
        CREATE TABLE IF NOT EXISTS id_cache (
          cache_key  INT(4) NOT NULL,
          obj_id     BIGINT NOT NULL,
          obj_type   INT(1) NOT NULL DEFAULT 0,
          PRIMARY KEY(cache_key, obj_id)
        );
        INSERT INTO id_cache VALUES (1, 77, 0);)";
  }
  // The vboard tables and their log triggers exist from version 6 on. The log triggers of tags are
  // left out at every version, since installing them is the step from 6 to 7.
  if (version >= 6) {
    sql += "\n" + create_table_vboards_sql() + "\n" + create_table_vboard_pins_sql() + "\n" +
           create_trigger_sql("vboards", "id", field_names(kVboardsColumns)) + "\n" +
           create_trigger_sql("vboard_pins", "id", field_names(kVboardPinsColumns));
  }
  // A log trigger refers to each column as new.x or old.x, so its list must match the table built
  // above. With the full list, a version 1 trigger on boards would refer to used_at, which that
  // table lacks.
  std::vector<std::string_view> board_names, collection_names;
  for (const auto& c : boards) board_names.push_back(c.name);
  for (const auto& c : collections) collection_names.push_back(c.name);
  sql += "\n" + create_trigger_sql("boards", "id", board_names) + "\n" +
         create_trigger_sql("pins", "id", field_names(kPinsColumns)) + "\n" +
         create_trigger_sql("collections", "id", collection_names) + "\n";
  // The rows mix filled and NULL columns and include non-ASCII text. The second board's updated_at
  // has a fraction, .250, which must survive being copied to used_at. The inserts fire the
  // triggers installed just above, so logs is emptied and given one known entry.
  sql += R"(
    INSERT INTO boards (id, remote_id, collection_id, title, title_pinyin, covers, created_at,
                        updated_at, pin_count, seq)
      VALUES (1, 11, 5, '看板', '看板 kan ban', '1,2', '2019-02-01 10:00:00',
              '2019-03-01 10:00:00', 2, 3),
             (2, NULL, -1, 'b', 'b ', '', '2019-02-02 10:00:00', '2019-03-02 10:00:00.250', 0, 4);
    INSERT INTO collections (id, remote_id, title, title_pinyin, description, seq, expanded)
      VALUES (5, 55, 'c', 'c ', 'about', 1, 1);
    INSERT INTO pins (id, remote_id, board_id, media_type, link, tags, status, file_location,
                      file_name, file_length, img_type, img_width, img_height, img_palette)
      VALUES (100, 1000, 1, 0, 'http://example.invalid/a', 'a,b', 31, 1, 'a.jpg', 10, 'jpeg',
              640, 480, '1,2,3'),
             (101, NULL, NULL, 1, NULL, NULL, 0, 2, 'b.png', 20, 'png', 1, 2, NULL);
    INSERT INTO tags VALUES ('猫', 'mao', 'M', 2);
    INSERT INTO tasks (id, name, key, priority, created_at, data, status, run_count, progress)
      VALUES (9, 'sync', 'sync:1', 5, '2019-04-01 08:00:00', '{"type":"sync"}', 0, 1, '{}');
    INSERT INTO kvs VALUES ('config.offline.settings', 'true');
    DELETE FROM logs;
    INSERT INTO logs (table_name, row_key, action, new_value) VALUES ('boards', 1, 1, '{}');
  )";
  // Without this row the file states no version, and Database::open has to assume one.
  if (version_row) {
    sql += "INSERT INTO kvs VALUES ('schema_version', '" + std::to_string(version) + "');";
  }
  ASSERT_TRUE(conn->batch(sql)) << conn->batch(sql).error().text();
}

// The rows an old database holds, in the columns it had, key order.
const std::vector<std::string> kOldRows = {
    "SELECT id, remote_id, collection_id, title, title_pinyin, description, category_id, "
    "created_at, updated_at, pin_count, is_private, is_local, fetch_master, cover_id, covers, seq, "
    "collection_seq FROM boards ORDER BY id",
    "SELECT id, remote_id, title, title_pinyin, description, created_at, updated_at, seq, expanded "
    "FROM collections ORDER BY id",
    "SELECT * FROM pins ORDER BY id",
    "SELECT * FROM tags ORDER BY name",
    "SELECT id, name, key, priority, is_long, cascade, created_at, data, status, run_count, "
    "progress, message FROM tasks ORDER BY id",
    "SELECT * FROM kvs WHERE k <> 'schema_version' ORDER BY k",
    "SELECT id, table_name, row_key, old_value, new_value, action FROM logs ORDER BY id",
};

// Sorted by name in SQLite's default byte order, which agrees with std::sort on std::string, so
// the two lists can be compared directly.
std::vector<std::string> trigger_names(store::Connection& c) {
  std::vector<std::string> out;
  for (const auto& row : sql_rows(c,
                                  "SELECT name FROM sqlite_master WHERE type = 'trigger' "
                                  "ORDER BY name")) {
    out.push_back(row[0]);
  }
  return out;
}

// Follows the naming of create_trigger_sql: "tags" gives log_tags_delete, log_tags_insert and
// log_tags_update.
std::vector<std::string> log_triggers(std::initializer_list<std::string_view> tables) {
  std::vector<std::string> out;
  for (auto t : tables) {
    for (auto event : {"delete", "insert", "update"}) {
      out.push_back("log_" + std::string(t) + "_" + event);
    }
  }
  return out;
}

// The parameter is the schema version of the file before it is opened. Each instance has its own
// directory, so no file is shared between versions.
class Upgrade : public ::testing::TestWithParam<int> {
 protected:
  testing::TempDir dir_;
};

TEST_P(Upgrade, BringsAnOldLibraryToVersion7WithoutLosingARow) {
  const int version = GetParam();
  const auto file = dir_ / "tuvel.db";
  make_old_database(file, version, true);
  std::vector<Rows> before;
  {
    // Reads the rows as they are before the upgrade. The inner scope ends this connection before
    // Database::open takes the file.
    auto c = store::Connection::open(file.string());
    for (const auto& q : kOldRows) before.push_back(sql_rows(*c, q));
  }

  auto db = store::Database::open(file.string(), true, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(db) << db.error().text();
  db->with_conn([&](store::Connection& c) {
    // Stops before the last query, which must stay the one on logs: the upgrade may add entries
    // there, so that table is compared separately below.
    for (std::size_t i = 0; i + 1 < kOldRows.size(); ++i) {
      EXPECT_EQ(sql_rows(c, kOldRows[i]), before[i]) << kOldRows[i];
    }
    // The change log keeps its rows; filling used_at is an update of every board, which the
    // board triggers of an imported library log like any other.
    Rows logs = sql_rows(c, kOldRows.back());
    // Guards the next line, whose iterator range would run past the end if entries had been lost.
    ASSERT_GE(logs.size(), before.back().size());
    EXPECT_EQ(Rows(logs.begin(), logs.begin() + before.back().size()), before.back());
    // Below version 4 the step runs UPDATE boards SET used_at = updated_at over two boards. A
    // version 3 file therefore goes from one log entry to three. The similar UPDATE of tasks adds
    // none, as tasks has no log triggers.
    EXPECT_EQ(logs.size() - before.back().size(), version < 4 ? 2u : 0u);
    EXPECT_EQ(sql_rows(c, "SELECT v FROM kvs WHERE k = 'schema_version'"), (Rows{{"7"}}));

    // Columns that the steps appended come last, with the defaults the steps gave them.
    const auto last_column = [&](const std::string& table) {
      // cid is the column's position, so the highest one is the column added last. dflt_value
      // holds the default as SQL text, which is why the expected timestamps below carry their own
      // single quotes.
      return sql_rows(c, "SELECT name, dflt_value FROM pragma_table_info('" + table +
                             "') ORDER BY cid DESC LIMIT 1");
    };
    if (version < 2) {
      EXPECT_EQ(last_column("collections"), (Rows{{"is_local", "0"}}));
      EXPECT_EQ(sql_rows(c, "SELECT is_local FROM collections"), (Rows{{"0"}}));
    }
    if (version < 4) {
      EXPECT_EQ(last_column("boards"), (Rows{{"used_at", "'2019-01-01 14:00:00'"}}));
      // The values equal each board's updated_at and not the default date, so the UPDATE after ADD
      // COLUMN did run.
      EXPECT_EQ(sql_rows(c, "SELECT used_at FROM boards ORDER BY id"),
                (Rows{{"2019-03-01 10:00:00"}, {"2019-03-02 10:00:00.250"}}));
    } else {
      // Here the file was built with used_at already in the table. Positions count from 0, so cid
      // 9 is the tenth column, right after updated_at, and the upgrade must not move it.
      EXPECT_EQ(sql_rows(c, "SELECT name FROM pragma_table_info('boards') WHERE cid = 9"),
                (Rows{{"used_at"}}));
    }
    if (version < 5) {
      EXPECT_EQ(last_column("tasks"), (Rows{{"run_at", "'2019-01-01 14:00:00'"}}));
      // Equals the task's created_at, copied by the step in the same way as used_at.
      EXPECT_EQ(sql_rows(c, "SELECT run_at FROM tasks"), (Rows{{"2019-04-01 08:00:00"}}));
    }
    // From version 3 on the cached row must still be there; below that the step creates the table
    // empty.
    EXPECT_EQ(sql_rows(c, "SELECT cache_key, obj_id, obj_type FROM id_cache"),
              (version >= 3 ? Rows{{"1", "77", "0"}} : Rows{}));
    // make_old_database inserts no vboard itself, so this row comes with the SQL that creates the
    // table, whether that ran in the old file or in the upgrade.
    EXPECT_EQ(sql_rows(c, "SELECT id, title, title_pinyin FROM vboards"),
              (Rows{{"0", "看板", "看板 kan ban"}}));

    // Six tables with three events each make 18 log triggers, the same set for every starting
    // version. The three vboard triggers and those of the day counts are added below.
    std::vector<std::string> expected =
        log_triggers({"boards", "collections", "pins", "tags", "vboard_pins", "vboards"});
    for (auto name :
         {"dec_vboards_pin_count_after_delete_vboard_pins", "delete_vboard_pin_before_delete_pin",
          "inc_vboards_pin_count_after_insert_vboard_pins"}) {
      expected.push_back(name);
    }
    // Opening adds the day counts' own.
    for (std::string_view name : pin_days::object_names().subspan(1)) {
      // The first entry of object_names is skipped because it does not name a trigger.
      expected.emplace_back(name);
    }
    // The names were appended group by group, while trigger_names returns them in one sorted list.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(trigger_names(c), expected);

    // The triggers the steps installed write the change log at once.
    EXPECT_EQ(sql_rows(c, "DELETE FROM logs"), Rows{});
    // The only tag now has pin_count 3, and that column is its log key, hence row_key 3 in the
    // expected entry.
    EXPECT_EQ(sql_rows(c, "UPDATE tags SET pin_count = 3"), Rows{});
    // Adding pin 100 to vboard 0 gives two entries: the new membership and the update of the
    // vboard's row.
    EXPECT_EQ(sql_rows(c, "INSERT INTO vboard_pins (id, board_id) VALUES (100, 0)"), Rows{});
    EXPECT_EQ(sql_rows(c, "SELECT table_name, row_key, action FROM logs ORDER BY id"),
              (Rows{{"tags", "3", "2"}, {"vboard_pins", "100", "1"}, {"vboards", "0", "2"}}));
  });
}

// These are the versions with at least one step to run. Versions 0, 7 and 8 run none and are
// covered by the tests further down.
INSTANTIATE_TEST_SUITE_P(Versions, Upgrade, ::testing::Values(1, 2, 3, 4, 5, 6));

// The file has the version 1 shape and no version row. Finding is_local in collections shows that
// the step from 1 to 2 ran; had the file been taken for version 2, the column would be missing.
TEST(UpgradeOpen, AMissingVersionRowCountsAsVersion1) {
  testing::TempDir dir;
  make_old_database(dir / "tuvel.db", 1, false);
  auto db = store::Database::open((dir / "tuvel.db").string(), true, {.key_dir = dir / "config"});
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->read_json("schema_version").value(), "7");
  db->with_conn([](store::Connection& c) {
    EXPECT_EQ(sql_rows(c,
                       "SELECT COUNT(*) FROM pragma_table_info('collections') WHERE name = "
                       "'is_local'"),
              (Rows{{"1"}}));
  });
}

TEST(UpgradeOpen, AFailingStepLeavesTheDatabaseAsItWas) {
  testing::TempDir dir;
  const auto file = dir / "tuvel.db";
  make_old_database(file, 2, false);
  {
    // Claims version 1 although collections already has is_local: the first step fails.
    auto c = store::Connection::open(file.string());
    // No version row was written when the file was built, so a plain INSERT does not collide with
    // the primary key.
    ASSERT_TRUE(c->batch("INSERT INTO kvs VALUES ('schema_version', '1');"));
  }
  auto db = store::Database::open(file.string(), true, {.key_dir = dir / "config"});
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), error::Kind::Database);
  EXPECT_EQ(db.error().text(), "Database error: duplicate column name: is_local");
  // Looks through a plain connection, since Database::open would try the upgrade again.
  auto c = store::Connection::open(file.string());
  EXPECT_EQ(sql_rows(*c, "SELECT v FROM kvs WHERE k = 'schema_version'"), (Rows{{"1"}}));
  // Both tables belong to steps after the failing one. Together with the stored version, still 1,
  // this shows that nothing later in the upgrade text took effect.
  EXPECT_EQ(sql_rows(*c,
                     "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('id_cache', "
                     "'vboards')"),
            (Rows{{"0"}}));
}

TEST(UpgradeOpen, OtherStoredVersions) {
  // after is the stored version once the file has been opened; it is compared only when opens is
  // true.
  struct Case {
    const char* stored;
    bool opens;
    const char* after;
  };
  // A newer version such as 8 opens and is left alone, and "+7" is read as 7 but keeps its
  // spelling. Of the accepted values only "0" is rewritten, because its upgrade text consists of
  // the version write. An empty string, a word, a leading space and a minus sign are refused.
  const Case cases[] = {
      {"7", true, "7"}, {"8", true, "8"},     {"+7", true, "+7"}, {"0", true, "7"},
      {"", false, ""},  {"seven", false, ""}, {" 7", false, ""},  {"-1", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    testing::TempDir dir;
    const auto file = dir / "tuvel.db";
    {
      auto conn = store::Connection::open(file.string());
      ASSERT_TRUE(conn->batch(schema_sql_v1()));
      // schema_sql_v1 already stores a schema_version row, so an UPDATE is enough to put the
      // case's value there.
      ASSERT_TRUE(conn->batch(std::string("UPDATE kvs SET v = '") + c.stored + "';"));
    }
    auto db = store::Database::open(file.string(), false, {.key_dir = dir / "config"});
    ASSERT_EQ(db.has_value(), c.opens);
    if (c.opens) {
      db->with_conn([&](store::Connection& conn) {
        EXPECT_EQ(sql_rows(conn, "SELECT v FROM kvs WHERE k = 'schema_version'"),
                  (Rows{{c.after}}));
        // With the day-count triggers filtered out, just three remain. That leaves no room for the
        // 18 log triggers, so opening such a file does not install them.
        EXPECT_EQ(sql_rows(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND "
                                 "name NOT LIKE 'pin_days_%'"),
                  (Rows{{"3"}}));
      });
    } else {
      // A version that cannot be parsed is not reported as a database error; the message is the
      // stored text itself.
      EXPECT_EQ(db.error().kind(), error::Kind::UnknownError);
      EXPECT_EQ(*db.error().message(), c.stored);
    }
  }
}

// Versions that run no upgrade step leave the tables as they are, also when a table that the
// browsing indexes cover is not there; the file opens, and opens again.
TEST(UpgradeOpen, VersionsWithoutStepsOpenWithOrWithoutTheVirtualBoardTables) {
  struct Case {
    const char* stored;
    bool vboard_tables;
    const char* after;
  };
  // In the cases without the vboard tables, "0" still becomes "7": the version is recorded
  // although the tables are absent, since no step runs to create them.
  const Case cases[] = {
      {"0", true, "7"},  {"7", true, "7"},  {"8", true, "8"},
      {"0", false, "7"}, {"7", false, "7"}, {"8", false, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + (c.vboard_tables ? " with" : " without"));
    testing::TempDir dir;
    const auto file = dir / "tuvel.db";
    if (c.vboard_tables) {
      auto conn = store::Connection::open(file.string());
      ASSERT_TRUE(conn->batch(schema_sql_v1()));
    } else {
      // Version 5 is the last shape before the vboard tables were added.
      make_old_database(file, 5, false);
    }
    {
      auto conn = store::Connection::open(file.string());
      // REPLACE serves both kinds of file: the one from schema_sql_v1 has a version row already,
      // the one from make_old_database was built without it.
      ASSERT_TRUE(conn->batch(std::string("REPLACE INTO kvs VALUES ('schema_version', '") +
                              c.stored + "');"));
    }
    // The second pass opens a file that already has the indexes and, for the "0" case, now states
    // version 7. The results must be the same both times.
    for (int open = 0; open < 2; ++open) {
      auto db = store::Database::open(file.string(), false, {.key_dir = dir / "config"});
      ASSERT_TRUE(db) << db.error().text();
      db->with_conn([&](store::Connection& conn) {
        EXPECT_EQ(sql_rows(conn, "SELECT v FROM kvs WHERE k = 'schema_version'"),
                  (Rows{{c.after}}));
        EXPECT_EQ(sql_rows(conn,
                           "SELECT name FROM sqlite_master WHERE name LIKE 'vboard%' AND "
                           "type = 'table' ORDER BY name"),
                  (c.vboard_tables ? Rows{{"vboard_pins"}, {"vboards"}} : Rows{}));
        // The two excluded indexes are created along with the tables, so what remains are the
        // browsing indexes. Those SQLite makes for UNIQUE constraints start with sqlite_autoindex
        // and do not match the pattern. Ten are expected with the vboard tables and nine without,
        // the difference being the index on vboard_pins.
        EXPECT_EQ(sql_rows(conn,
                           "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                           "'idx_%' AND name NOT IN ('idx_pins_board_id', 'idx_tasks_key') "
                           "ORDER BY name"),
                  (c.vboard_tables ? Rows{{"idx_pins_board_id_day_id"},
                                          {"idx_pins_board_id_id"},
                                          {"idx_pins_created_at_id_is_local_remote_id"},
                                          {"idx_pins_day_cells"},
                                          {"idx_pins_day_id"},
                                          {"idx_pins_is_local_day_id"},
                                          {"idx_pins_is_local_id"},
                                          {"idx_pins_remote_id_is_local_day_id"},
                                          {"idx_pins_remote_id_is_local_id"},
                                          {"idx_vboard_pins_board_id_id"}}
                                   : Rows{{"idx_pins_board_id_day_id"},
                                          {"idx_pins_board_id_id"},
                                          {"idx_pins_created_at_id_is_local_remote_id"},
                                          {"idx_pins_day_cells"},
                                          {"idx_pins_day_id"},
                                          {"idx_pins_is_local_day_id"},
                                          {"idx_pins_is_local_id"},
                                          {"idx_pins_remote_id_is_local_day_id"},
                                          {"idx_pins_remote_id_is_local_id"}}));
      });
    }
  }
}

}  // namespace
}  // namespace tuvel_library::schema
