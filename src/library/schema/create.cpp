/*
 * Builds the SQL script that sets up a new library database. schema_sql_v1 joins the pieces:
 * tables generated from the column lists by create_table_sql, fixed texts for the other tables,
 * the vboard_pins triggers, a seed row and the schema version. The script is meant for an empty
 * database, because its indexes and inserts, unlike its tables, are not guarded by IF NOT EXISTS.
 * A second run would stop at the vboards seed row, whose id 0 is already taken.
 */
#include "library/schema/create.h"

#include <array>

#include "library/schema/upgrade.h"

namespace tuvel_library::schema {

namespace {

// SQLite keeps each CREATE text as written, so the whitespace of these blocks is part of the
// stored schema.
constexpr std::string_view kKvsSql = R"(
        CREATE TABLE IF NOT EXISTS kvs (
          k VARCHAR(100) NOT NULL PRIMARY KEY,
          v TEXT NOT NULL
        );)";

constexpr std::string_view kTasksSql = R"(
        CREATE TABLE IF NOT EXISTS tasks (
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
        );
        CREATE INDEX idx_tasks_key ON tasks (key);)";

// INTEGER PRIMARY KEY makes id the rowid, so SQLite numbers the entries itself when an insert
// leaves id out.
constexpr std::string_view kLogsSql = R"(
        CREATE TABLE IF NOT EXISTS logs (
          id         INTEGER PRIMARY KEY,
          table_name VARCHAR(30) NOT NULL,
          row_key    BIGINT NOT NULL,
          old_value  TEXT,
          new_value  TEXT,
          action     INT(1),
          created_at TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
        );)";

// The same obj_id may appear under several cache_key values, but only once under each.
constexpr std::string_view kIdCacheSql = R"(
        CREATE TABLE IF NOT EXISTS id_cache (
          cache_key  INT(4) NOT NULL,
          obj_id     BIGINT NOT NULL,
          obj_type   INT(1) NOT NULL DEFAULT 0,
          PRIMARY KEY(cache_key, obj_id)
        );)";

constexpr std::string_view kVboardSeedSql =
    "INSERT INTO vboards (id, title, title_pinyin) VALUES (0, '看板', '看板 kan ban');";

// event holds the timing, the operation and the table; body is one statement with its own closing
// semicolon.
struct TriggerDef {
  std::string_view name;
  std::string_view event;
  std::string_view body;
};

// The triggers work as a chain. Deleting a pin that is in vboards 3 and 5 first removes its two
// vboard_pins rows, and each removal takes 1 off the pin_count of its vboard. The link rows go
// before the pin because they reference it by foreign key.
constexpr std::array<TriggerDef, 3> kVboardPinsTriggers = {{
    {"delete_vboard_pin_before_delete_pin", "BEFORE DELETE ON pins",
     "DELETE FROM vboard_pins WHERE id = old.id;"},
    {"dec_vboards_pin_count_after_delete_vboard_pins", "AFTER DELETE ON vboard_pins",
     "UPDATE vboards SET pin_count = pin_count - 1 WHERE id = old.board_id;"},
    {"inc_vboards_pin_count_after_insert_vboard_pins", "AFTER INSERT ON vboard_pins",
     "UPDATE vboards SET pin_count = pin_count + 1, used_at = DATETIME('NOW') WHERE id = "
     "new.board_id;"},
}};

std::string create_table_with(std::string_view table, std::span<const ColumnDef> columns,
                              std::string_view constraint) {
  const std::array<std::string_view, 1> constraints = {constraint};
  return create_table_sql(table, columns, constraints);
}

}  // namespace

// Newlines go only between pieces; no pieces give an empty string.
std::string join_lines(std::span<const std::string> pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += '\n';
    out += pieces[i];
  }
  return out;
}

// columns must not be empty, since each constraint is written with a leading comma that needs a
// column before it. Without constraints, as for tags, the last column is followed directly by the
// closing bracket.
std::string create_table_sql(std::string_view table, std::span<const ColumnDef> columns,
                             std::span<const std::string_view> constraints) {
  std::string out = "CREATE TABLE IF NOT EXISTS ";
  out += table;
  out += " (\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += "  ";
    out += columns[i].name;
    out += ' ';
    out += columns[i].sql_type;
    if (i + 1 < columns.size()) out += ",\n";
  }
  for (std::string_view c : constraints) {
    out += ",\n  ";
    out += c;
  }
  out += "\n);";
  return out;
}

// The seed insert comes after the CREATE in the same text, as it needs the table.
std::string create_table_vboards_sql() {
  return create_table_with("vboards", kVboardsColumns,
                           "CONSTRAINT uniq_vboard_remote_id UNIQUE (remote_id)") +
         "\n" + std::string(kVboardSeedSql);
}

// Run this after pins exists: one of the triggers is attached to that table, and SQLite refuses a
// trigger on a missing table.
std::string create_table_vboard_pins_sql() {
  constexpr std::array<std::string_view, 3> constraints = {
      "PRIMARY KEY(id, board_id)", "FOREIGN KEY(id) REFERENCES pins(id)",
      "FOREIGN KEY(board_id) REFERENCES vboards(id)"};
  std::string out = create_table_sql("vboard_pins", kVboardPinsColumns, constraints);
  for (const auto& t : kVboardPinsTriggers) {
    out += "\n        CREATE TRIGGER IF NOT EXISTS ";
    out += t.name;
    out += ' ';
    out += t.event;
    out += " \n        BEGIN\n          ";
    out += t.body;
    out += "\n        END;\n        ";
  }
  return out;
}

// The order of the pieces counts: pins before the vboard_pins triggers, and kvs before the version
// row. The version stored is current_version(), whatever the function's name suggests, written as
// text because kvs.v is a TEXT column; a current version of 12 would be stored as '12'.
std::string schema_sql_v1() {
  const std::array<std::string, 11> pieces = {
      create_table_with("boards", kBoardsColumns,
                        "CONSTRAINT uniq_board_remote_id UNIQUE (remote_id)"),
      create_table_vboards_sql(),
      create_table_with("pins", kPinsColumns, "CONSTRAINT uniq_pin_remote_id UNIQUE (remote_id)") +
          "\nCREATE INDEX idx_pins_board_id ON pins (board_id);",
      create_table_with("collections", kCollectionsColumns,
                        "CONSTRAINT uniq_collection_remote_id UNIQUE (remote_id)"),
      create_table_sql("tags", kTagsColumns, {}),
      create_table_vboard_pins_sql(),
      std::string(kKvsSql),
      std::string(kTasksSql),
      std::string(kLogsSql),
      std::string(kIdCacheSql),
      "INSERT INTO kvs (k, v) VALUES ('schema_version', '" + std::to_string(current_version()) +
          "');",
  };
  return join_lines(pieces);
}

}  // namespace tuvel_library::schema
