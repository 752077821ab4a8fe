#pragma once

// The change-log triggers: after every insert, update and delete of a library table, one logs row
// with the table name, the row's key column and the old and new row as JSON objects (json_object
// over every column, in column order).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/schema/columns.h"

namespace tuvel_library::schema {

std::vector<std::string_view> field_names(std::span<const ColumnDef> columns);

// json_object('c1', alias.c1, 'c2', alias.c2, ...)
std::string json_encode_sql(std::string_view alias, std::span<const std::string_view> columns);

// The insert, update and delete triggers of one table.
std::string create_trigger_sql(std::string_view table, std::string_view key,
                               std::span<const std::string_view> columns);

// The triggers of boards, pins, collections, tags, vboards and vboard_pins.
std::string trigger_sql_v1();

}  // namespace tuvel_library::schema
