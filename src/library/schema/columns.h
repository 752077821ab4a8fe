/*
 * Supplies the column data from which the CREATE TABLE text is put together, one line per entry.
 * Position matters as well as content, since the entries are written out in array order.
 * Table-level constraints, indexes and triggers are not part of the lists; schema/create.cpp adds
 * them.
 */
#pragma once

// The column lists of the six list-built tables: (name, SQL type and constraints) in declaration
// order. The CREATE TABLE texts, the change-log triggers and the upgrade steps all walk them.

#include <array>
#include <span>
#include <string_view>

namespace tuvel_library::schema {

// Both views point at string literals, so copies stay valid for the whole run. The type text goes
// into the SQL unquoted, just as it stands.
struct ColumnDef {
  std::string_view name;
  std::string_view sql_type;
};

// The array size is spelled out: an entry too many fails to compile, but one too few leaves an
// empty ColumnDef at the end, which would become a broken column line. A board inserted without a
// collection gets collection_id -1, not NULL. covers has no default, so an insert must supply it.
inline constexpr std::array<ColumnDef, 18> kBoardsColumns = {{
    {"id", "BIGINT NOT NULL PRIMARY KEY"},
    {"remote_id", "BIGINT NULL"},
    {"collection_id", "BIGINT NOT NULL DEFAULT -1"},
    {"title", "VARCHAR(100) NOT NULL"},
    {"title_pinyin", "VARCHAR(100) NOT NULL"},
    {"description", "TEXT NULL"},
    {"category_id", "VARCHAR(32) NULL"},
    {"created_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"used_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"pin_count", "INT NOT NULL DEFAULT 0"},
    {"is_private", "INT(1) NOT NULL DEFAULT 0"},
    {"is_local", "INT(1) NOT NULL DEFAULT 0"},
    {"fetch_master", "INT(1) NOT NULL DEFAULT 0"},
    {"cover_id", "BIGINT NULL"},
    {"covers", "VARCHAR(100) NOT NULL"},
    {"seq", "INT NOT NULL DEFAULT 0"},
    {"collection_seq", "INT NOT NULL DEFAULT 0"},
}};

// The seed row in schema/create.cpp gives only id, title and title_pinyin, so any other NOT NULL
// column here needs a default. pin_count starts at 0 and is then moved by the triggers on
// vboard_pins.
inline constexpr std::array<ColumnDef, 9> kVboardsColumns = {{
    {"id", "BIGINT NOT NULL PRIMARY KEY"},
    {"remote_id", "BIGINT NULL"},
    {"title", "VARCHAR(100) NOT NULL"},
    {"title_pinyin", "VARCHAR(100) NOT NULL"},
    {"description", "TEXT NULL"},
    {"created_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"used_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"pin_count", "INT NOT NULL DEFAULT 0"},
}};

// SQLite makes only INTEGER PRIMARY KEY an alias of the rowid, so a BIGINT id is not assigned by
// itself and the insert must give it. media_type, file_name, file_length, img_type, img_width and
// img_height are also NOT NULL without a default. Many pins may have a NULL remote_id, as UNIQUE
// treats NULLs as distinct.
inline constexpr std::array<ColumnDef, 27> kPinsColumns = {{
    {"id", "BIGINT NOT NULL PRIMARY KEY"},
    {"remote_id", "BIGINT NULL UNIQUE"},
    {"remote_board_id", "BIGINT NULL"},
    {"board_id", "BIGINT NULL"},
    {"media_type", "TINYINT NOT NULL"},
    {"link", "VARCHAR(255) DEFAULT NULL"},
    {"raw_text", "TEXT DEFAULT NULL"},
    {"tags", "TEXT DEFAULT NULL"},
    {"created_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"is_private", "INT(1) NOT NULL DEFAULT 0"},
    {"is_local", "INT(1) NOT NULL DEFAULT 0"},
    {"status", "INT(1) NOT NULL DEFAULT 0"},
    {"file_location", "INT(1) NOT NULL DEFAULT 0"},
    {"file_url", "TEXT NULL"},
    {"file_name", "VARCHAR(255) NOT NULL"},
    {"file_length", "INT NOT NULL"},
    {"file_farm", "VARCHAR(32) NULL"},
    {"file_bucket", "VARCHAR(32) NULL"},
    {"file_key", "VARCHAR(64) NULL"},
    {"img_type", "VARCHAR(50) NOT NULL"},
    {"img_width", "INT NOT NULL"},
    {"img_height", "INT NOT NULL"},
    {"img_frames", "SMALLINT NOT NULL DEFAULT 1"},
    {"img_theme", "VARCHAR(5) NULL"},
    {"img_palette", "VARCHAR(150) NULL"},
    {"img_hash", "VARCHAR(60) NULL"},
}};

inline constexpr std::array<ColumnDef, 10> kCollectionsColumns = {{
    {"id", "BIGINT NOT NULL PRIMARY KEY"},
    {"remote_id", "BIGINT NULL"},
    {"title", "VARCHAR(100) NOT NULL"},
    {"title_pinyin", "VARCHAR(100) NOT NULL"},
    {"description", "TEXT NULL"},
    {"created_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"updated_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
    {"seq", "INT NOT NULL DEFAULT 0"},
    {"expanded", "INT(1) NOT NULL DEFAULT 0"},
    {"is_local", "INT(1) NOT NULL DEFAULT 0"},
}};

// Tags are keyed by their name, not by a number, so two tags cannot share one.
inline constexpr std::array<ColumnDef, 4> kTagsColumns = {{
    {"name", "VARCHAR(100) NOT NULL PRIMARY KEY"},
    {"pinyin", "VARCHAR(100) NOT NULL"},
    {"category", "VARCHAR(1) NOT NULL"},
    {"pin_count", "INT NOT NULL DEFAULT 0"},
}};

// id is the pin's id, not one of the row's own. It repeats when a pin is in several vboards, so
// the key is the pair (id, board_id), added as a table constraint.
inline constexpr std::array<ColumnDef, 3> kVboardPinsColumns = {{
    {"id", "BIGINT NOT NULL"},
    {"board_id", "BIGINT NOT NULL"},
    {"added_at", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP"},
}};

}  // namespace tuvel_library::schema
