/*
 * Builds one SQL batch per call and hands it to `run`: dropping goes by the names listed here,
 * rebuilding by the schema's own definitions filtered to those names.
 */
#include "library/store/pin_import.h"

#include <array>
#include <string>

#include "library/schema/indexes.h"
#include "library/store/database.h"

namespace tuvel_library::store {
namespace {

// Must match the schema's names exactly: `add_board_indexes` silently skips a name the schema
// lacks, though the drop still takes it.
constexpr std::array<std::string_view, 2> kBoardIndexes = {"idx_pins_board_id_id",
                                                           "idx_pins_board_id_day_id"};

bool led_by_board(std::string_view name) {
  for (std::string_view index : kBoardIndexes) {
    if (index == name) return true;
  }
  return false;
}

std::expected<void, error::Error> run(const Database& db, const std::string& sql) {
  auto r = db.with_conn([&](Connection& c) { return c.batch(sql); });
  if (!r) return std::unexpected(error::Error(std::move(r.error())));
  return {};
}

}  // namespace

std::expected<void, error::Error> drop_board_indexes(const Database& db) {
  std::string sql;
  // IF EXISTS lets a repeated drop succeed, as when an earlier run stopped before rebuilding.
  for (std::string_view index : kBoardIndexes)
    sql += "DROP INDEX IF EXISTS " + std::string(index) + ";\n";
  return run(db, sql);
}

std::expected<void, error::Error> add_board_indexes(const Database& db) {
  std::string sql;
  for (const schema::IndexDef& index : schema::browsing_indexes()) {
    if (led_by_board(index.name)) sql += std::string(index.sql) + "\n";
  }
  return run(db, sql);
}

}  // namespace tuvel_library::store
