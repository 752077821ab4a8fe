#pragma once

// The text that creates a new main library database at the current version: ten tables, their
// indexes, the vboard_pins triggers, the seed vboard and the "schema_version" row. No change-log
// triggers: those come with the first import (triggers.h).

#include <span>
#include <string>
#include <string_view>

#include "library/schema/columns.h"

namespace tuvel_library::schema {

// The pieces with one line feed between neighbours, none before the first or after the last.
std::string join_lines(std::span<const std::string> pieces);

// CREATE TABLE IF NOT EXISTS <table> ( one two-space indented line per column, then each
// constraint on its own line, then ");".
std::string create_table_sql(std::string_view table, std::span<const ColumnDef> columns,
                             std::span<const std::string_view> constraints);

// The vboards table, a line feed and its seed row.
std::string create_table_vboards_sql();

// The vboard_pins table followed directly by its three triggers.
std::string create_table_vboard_pins_sql();

// The whole creation SQL.
std::string schema_sql_v1();

}  // namespace tuvel_library::schema
