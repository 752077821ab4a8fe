/*
 * Builds one SQL text that carries a database from its stored schema version to the current one.
 * `step` gives the statements leading from one version to the next, and `schema_upgrade_sql` joins
 * them in ascending order. Nothing is run here; the caller gets only the text.
 */
#include "library/schema/upgrade.h"

#include <vector>

#include "library/schema/columns.h"
#include "library/schema/create.h"
#include "library/schema/triggers.h"

namespace tuvel_library::schema {

namespace {

std::string step(std::uint32_t version) {
  switch (version) {
    case 1:
      return "ALTER TABLE collections ADD COLUMN is_local INT(1) NOT NULL DEFAULT 0;";
    case 2:
      return "\n                CREATE TABLE IF NOT EXISTS id_cache (\n"
             "                  cache_key  INT(4) NOT NULL,\n"
             "                  obj_id     BIGINT NOT NULL,\n"
             "                  obj_type   INT(1) NOT NULL DEFAULT 0,\n"
             "                  PRIMARY KEY(cache_key, obj_id)\n"
             "            );";
    case 3:
      // SQLite adds a NOT NULL column only with a constant, non-null default, so existing rows
      // first get a fixed time and the UPDATE then copies in their own.
      return "\n                ALTER TABLE boards ADD COLUMN used_at TIMESTAMP NOT NULL DEFAULT "
             "'2019-01-01 14:00:00';\n"
             "                UPDATE boards SET used_at = updated_at;\n            ";
    case 4:
      return "\n                ALTER TABLE tasks ADD COLUMN run_at TIMESTAMP NOT NULL DEFAULT "
             "'2019-01-01 14:00:00';\n"
             "                UPDATE tasks SET run_at = created_at;\n            ";
    case 5:
      // The tables come first, because a trigger can only be created on a table that exists.
      return create_table_vboards_sql() + "\n" + create_table_vboard_pins_sql() + "\n" +
             create_trigger_sql("vboards", "id", field_names(kVboardsColumns)) + "\n" +
             create_trigger_sql("vboard_pins", "id", field_names(kVboardPinsColumns));
    case 6:
      return create_trigger_sql("tags", "pin_count", field_names(kTagsColumns));
    default:
      // Raising `current_version()` needs a new case above; without it the version row would
      // advance with no schema change.
      return {};
  }
}

}  // namespace

std::optional<std::string> schema_upgrade_sql(std::uint32_t stored_version) {
  if (stored_version >= current_version()) return std::nullopt;
  std::vector<std::string> pieces;
  // Version 0 names no schema of its own: it only gets the version row.
  if (stored_version >= 1) {
    // From stored version 4 this adds steps 4, 5 and 6, and the version row then says 7.
    for (std::uint32_t v = stored_version; v < current_version(); ++v) pieces.push_back(step(v));
  }
  pieces.push_back("REPLACE INTO kvs (k, v) VALUES ('schema_version', '" +
                   std::to_string(current_version()) + "');");
  return join_lines(pieces);
}

}  // namespace tuvel_library::schema
