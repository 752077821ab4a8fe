/*
 * Builds the text of the change-log triggers and leaves running it to the caller. Column
 * definitions become names, the names become one JSON expression each for the old and the new row,
 * and both are spliced into three triggers per table. Names go in unquoted, so they must be plain
 * SQL identifiers.
 */
#include "library/schema/triggers.h"

#include "library/schema/create.h"

namespace tuvel_library::schema {

// The views borrow the definitions' text, which must outlive the result.
std::vector<std::string_view> field_names(std::span<const ColumnDef> columns) {
  std::vector<std::string_view> out;
  out.reserve(columns.size());
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

// An empty list gives json_object(), which SQLite evaluates to {}.
std::string json_encode_sql(std::string_view alias, std::span<const std::string_view> columns) {
  std::string out = "json_object(";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += columns[i];
    out += "', ";
    out += alias;
    out += '.';
    out += columns[i];
  }
  out += ')';
  return out;
}

std::string create_trigger_sql(std::string_view table, std::string_view key,
                               std::span<const std::string_view> columns) {
  const std::string t(table);
  const std::string k(key);
  const std::string old_json = json_encode_sql("old", columns);
  const std::string new_json = json_encode_sql("new", columns);
  std::string out;
  // IF NOT EXISTS keeps a trigger that is already there, with its old column list; after a column
  // change it must be dropped first.
  out += "\n        CREATE TRIGGER IF NOT EXISTS log_" + t + "_insert AFTER INSERT ON " + t;
  out += "\n        BEGIN\n          INSERT INTO logs (table_name, row_key, action, new_value)";
  out += "\n          VALUES ('" + t + "', new." + k + ", 1, " + new_json + ");";
  // Without a column list or WHEN clause this also logs updates that change nothing.
  out += "\n        END;\n        CREATE TRIGGER IF NOT EXISTS log_" + t +
         "_update AFTER UPDATE ON " + t;
  out +=
      "\n        BEGIN\n          INSERT INTO logs (table_name, row_key, action, old_value, "
      "new_value)";
  out += "\n          VALUES ('" + t + "', new." + k + ", 2, " + old_json + ", " + new_json + ");";
  out += "\n        END;\n        CREATE TRIGGER IF NOT EXISTS log_" + t +
         "_delete AFTER DELETE ON " + t;
  out += "\n        BEGIN\n          INSERT INTO logs (table_name, row_key, action, old_value)";
  // A delete trigger has no new row, so the key comes from old.
  out += "\n          VALUES ('" + t + "', old." + k + ", 0, " + old_json + ");";
  out += "\n        END;";
  return out;
}

std::string trigger_sql_v1() {
  const std::string pieces[] = {
      create_trigger_sql("boards", "id", field_names(kBoardsColumns)),
      create_trigger_sql("pins", "id", field_names(kPinsColumns)),
      create_trigger_sql("collections", "id", field_names(kCollectionsColumns)),
      create_trigger_sql("tags", "pin_count", field_names(kTagsColumns)),
      create_trigger_sql("vboards", "id", field_names(kVboardsColumns)),
      create_trigger_sql("vboard_pins", "id", field_names(kVboardPinsColumns)),
  };
  return join_lines(pieces);
}

}  // namespace tuvel_library::schema
