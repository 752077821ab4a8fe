/*
 * Gives statement builders typed handles for the library's tables, so that a misspelled member
 * fails to compile and each column carries its kind and nullability. Every struct hands its kName
 * to its columns, converts to a table reference for from() and lists its columns in all(). The
 * constants at the end are what statements name; they hold no rows. The quoted names are plain
 * text that the compiler cannot compare with the stored schema, so a change here has to go
 * together with the column lists that create the tables.
 */
#pragma once

// The ten tables as statements see them: each column with the kind it is bound and read in and
// whether it may be NULL, and `all()` in the all-columns order of a whole-row select.
//
//   namespace s = tuvel_library::schema;
//   select(s::pins.all()).from(s::pins).where(s::pins.id == id).limit(1);
//
// The query side differs from the stored tables in places: logs reads `action` before its values,
// vboard_pins.id, vboard_pins.board_id and id_cache.obj_id are nullable here, and the INT(1),
// TINYINT and SMALLINT columns map to the kinds listed.

#include <string_view>

#include "library/sql/column.h"
#include "library/sql/value.h"

namespace tuvel_library::schema {

// The SQL value kinds of the stored enumerations and of the pin flag set.
inline constexpr store::Kind Status = store::Kind::Status;
// Needed because the name of a column does not settle its kind: pins.status is read as Flags,
// while tasks.status, pins.file_location and logs.action are read as Status.
inline constexpr store::Kind Flags = store::Kind::Flags;

namespace detail {
using store::Kind;
// The second template argument is the nullability, so Col and Null of one kind are different
// types, and switching a column between them changes its type for all code that uses it.
template <Kind K>
using Col = store::Column<K, false>;
template <Kind K>
using Null = store::Column<K, true>;
}  // namespace detail

struct BoardsTable {
  static constexpr std::string_view kName = "boards";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Null<store::Kind::Int64> remote_id{kName, "remote_id"};
  // Not nullable, unlike category_id: a test for NULL cannot pick out the boards that are in no
  // collection.
  detail::Col<store::Kind::Int64> collection_id{kName, "collection_id"};
  detail::Col<store::Kind::Text> title{kName, "title"};
  detail::Col<store::Kind::Text> title_pinyin{kName, "title_pinyin"};
  detail::Null<store::Kind::Text> description{kName, "description"};
  detail::Null<store::Kind::Text> category_id{kName, "category_id"};
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};
  detail::Col<store::Kind::Timestamp> updated_at{kName, "updated_at"};
  detail::Col<store::Kind::Timestamp> used_at{kName, "used_at"};
  detail::Col<store::Kind::Int32> pin_count{kName, "pin_count"};
  detail::Col<store::Kind::Int16> is_private{kName, "is_private"};
  detail::Col<store::Kind::Int16> is_local{kName, "is_local"};
  detail::Col<store::Kind::Int16> fetch_master{kName, "fetch_master"};
  detail::Null<store::Kind::Int64> cover_id{kName, "cover_id"};
  detail::Col<store::Kind::Text> covers{kName, "covers"};
  detail::Col<store::Kind::Int32> seq{kName, "seq"};
  detail::Col<store::Kind::Int32> collection_seq{kName, "collection_seq"};

  // Lets from(s::boards) take the table object itself; made explicit, this conversion would have
  // to be spelled out at such calls.
  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  // Order matters to code that reads a whole row by position. A new column needs both a member
  // above and an entry here, and nothing checks that the two agree: a column missing here can
  // still be named in a statement but is left out of whole-row reads.
  store::AllColumns all() const {
    return {{id, remote_id, collection_id, title, title_pinyin, description, category_id,
             created_at, updated_at, used_at, pin_count, is_private, is_local, fetch_master,
             cover_id, covers, seq, collection_seq}};
  }
};

// Has no is_private, is_local or collection columns, so a statement written for boards cannot
// simply be pointed at this table.
struct VboardsTable {
  static constexpr std::string_view kName = "vboards";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Null<store::Kind::Int64> remote_id{kName, "remote_id"};
  detail::Col<store::Kind::Text> title{kName, "title"};
  detail::Col<store::Kind::Text> title_pinyin{kName, "title_pinyin"};
  detail::Null<store::Kind::Text> description{kName, "description"};
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};
  detail::Col<store::Kind::Timestamp> updated_at{kName, "updated_at"};
  detail::Col<store::Kind::Timestamp> used_at{kName, "used_at"};
  detail::Col<store::Kind::Int32> pin_count{kName, "pin_count"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const {
    return {{id, remote_id, title, title_pinyin, description, created_at, updated_at, used_at,
             pin_count}};
  }
};

// The pin lists are told apart by three columns: board_id, is_local and remote_id. A pin with no
// remote_id and is_local 0 counts as not synced. Writing any of these, or created_at, can move the
// pin between rows of pin_days through its update trigger.
struct PinsTable {
  static constexpr std::string_view kName = "pins";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Null<store::Kind::Int64> remote_id{kName, "remote_id"};
  detail::Null<store::Kind::Int64> remote_board_id{kName, "remote_board_id"};
  // NULL means uncategorized and -1 deleted, so comparing with = never finds the uncategorized
  // pins; they need IS NULL. Moving a pin from NULL to board 5 takes one from the pin_days rows of
  // scope 1, board 0, and adds one to those of scope 4, board 5, each time for the pin's day and
  // for the total.
  detail::Null<store::Kind::Int64> board_id{kName, "board_id"};
  detail::Col<store::Kind::Int32> media_type{kName, "media_type"};
  detail::Null<store::Kind::Text> link{kName, "link"};
  detail::Null<store::Kind::Text> raw_text{kName, "raw_text"};
  detail::Null<store::Kind::Text> tags{kName, "tags"};
  // The day indexes and pin_days cut the date from the first ten characters, so the text form
  // counts: "2024-03-05 10:20:30" falls under 2024-03-05, but with a T in place of the space it no
  // longer equals what datetime() returns and is counted under the empty day.
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};
  detail::Col<store::Kind::Timestamp> updated_at{kName, "updated_at"};
  detail::Col<store::Kind::Int16> is_private{kName, "is_private"};
  detail::Col<store::Kind::Int16> is_local{kName, "is_local"};
  detail::Col<Flags> status{kName, "status"};
  detail::Col<Status> file_location{kName, "file_location"};
  detail::Null<store::Kind::Text> file_url{kName, "file_url"};
  detail::Col<store::Kind::Text> file_name{kName, "file_name"};
  detail::Col<store::Kind::Int32> file_length{kName, "file_length"};
  detail::Null<store::Kind::Text> file_farm{kName, "file_farm"};
  detail::Null<store::Kind::Text> file_bucket{kName, "file_bucket"};
  detail::Null<store::Kind::Text> file_key{kName, "file_key"};
  detail::Col<store::Kind::Text> img_type{kName, "img_type"};
  detail::Col<store::Kind::Int32> img_width{kName, "img_width"};
  detail::Col<store::Kind::Int32> img_height{kName, "img_height"};
  detail::Col<store::Kind::Int32> img_frames{kName, "img_frames"};
  detail::Null<store::Kind::Text> img_theme{kName, "img_theme"};
  detail::Null<store::Kind::Text> img_palette{kName, "img_palette"};
  detail::Null<store::Kind::Text> img_hash{kName, "img_hash"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  // Includes link, raw_text and tags, which idx_pins_day_cells does not carry, so a whole-row
  // select also has to read the pin rows. A list that needs only the indexed columns should name
  // them instead.
  store::AllColumns all() const {
    return {{id,          remote_id,     remote_board_id, board_id,   media_type,  link,
             raw_text,    tags,          created_at,      updated_at, is_private,  is_local,
             status,      file_location, file_url,        file_name,  file_length, file_farm,
             file_bucket, file_key,      img_type,        img_width,  img_height,  img_frames,
             img_theme,   img_palette,   img_hash}};
  }
};

struct CollectionsTable {
  static constexpr std::string_view kName = "collections";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Null<store::Kind::Int64> remote_id{kName, "remote_id"};
  detail::Col<store::Kind::Text> title{kName, "title"};
  detail::Col<store::Kind::Text> title_pinyin{kName, "title_pinyin"};
  detail::Null<store::Kind::Text> description{kName, "description"};
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};
  detail::Col<store::Kind::Timestamp> updated_at{kName, "updated_at"};
  detail::Col<store::Kind::Int32> seq{kName, "seq"};
  detail::Col<store::Kind::Int16> expanded{kName, "expanded"};
  detail::Col<store::Kind::Int16> is_local{kName, "is_local"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const {
    return {{id, remote_id, title, title_pinyin, description, created_at, updated_at, seq, expanded,
             is_local}};
  }
};

// The one table with a change log that has no id column here; a tag is told apart by its text.
struct TagsTable {
  static constexpr std::string_view kName = "tags";
  detail::Col<store::Kind::Text> name{kName, "name"};
  detail::Col<store::Kind::Text> pinyin{kName, "pinyin"};
  detail::Col<store::Kind::Text> category{kName, "category"};
  detail::Col<store::Kind::Int32> pin_count{kName, "pin_count"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const { return {{name, pinyin, category, pin_count}}; }
};

// Filtering on board_id and ordering by id follows idx_vboard_pins_board_id_id, so a page of one
// virtual board needs no sort.
struct VboardPinsTable {
  static constexpr std::string_view kName = "vboard_pins";
  detail::Null<store::Kind::Int64> id{kName, "id"};
  detail::Null<store::Kind::Int64> board_id{kName, "board_id"};
  detail::Col<store::Kind::Timestamp> added_at{kName, "added_at"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const { return {{id, board_id, added_at}}; }
};

struct KvsTable {
  static constexpr std::string_view kName = "kvs";
  detail::Col<store::Kind::Text> k{kName, "k"};
  detail::Col<store::Kind::Text> v{kName, "v"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const { return {{k, v}}; }
};

struct TasksTable {
  static constexpr std::string_view kName = "tasks";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Col<store::Kind::Text> name{kName, "name"};
  detail::Col<store::Kind::Text> key{kName, "key"};
  detail::Col<store::Kind::Int32> priority{kName, "priority"};
  detail::Col<store::Kind::Int16> is_long{kName, "is_long"};
  detail::Col<store::Kind::Int16> cascade{kName, "cascade"};
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};
  detail::Col<store::Kind::Timestamp> run_at{kName, "run_at"};
  detail::Col<store::Kind::Text> data{kName, "data"};
  detail::Col<Status> status{kName, "status"};
  detail::Col<store::Kind::Int32> run_count{kName, "run_count"};
  detail::Col<store::Kind::Text> progress{kName, "progress"};
  // The only nullable column of a task: readers must allow for NULL here but not in data or
  // progress.
  detail::Null<store::Kind::Text> message{kName, "message"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const {
    return {{id, name, key, priority, is_long, cascade, created_at, run_at, data, status, run_count,
             progress, message}};
  }
};

struct LogsTable {
  static constexpr std::string_view kName = "logs";
  detail::Col<store::Kind::Int64> id{kName, "id"};
  detail::Col<store::Kind::Text> table_name{kName, "table_name"};
  detail::Col<store::Kind::Int64> row_key{kName, "row_key"};
  // The triggers write 1 for an insert, 2 for an update and 0 for a delete. It stands before the
  // values here but not in the stored table, so reading SELECT * by the positions of all() would
  // mix them up.
  detail::Col<Status> action{kName, "action"};
  // An insert has no old row and a delete no new one, so their triggers leave old_value or
  // new_value unset; only an update fills both.
  detail::Null<store::Kind::Text> old_value{kName, "old_value"};
  detail::Null<store::Kind::Text> new_value{kName, "new_value"};
  detail::Col<store::Kind::Timestamp> created_at{kName, "created_at"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const {
    return {{id, table_name, row_key, action, old_value, new_value, created_at}};
  }
};

struct IdCacheTable {
  static constexpr std::string_view kName = "id_cache";
  detail::Col<store::Kind::Int16> cache_key{kName, "cache_key"};
  detail::Null<store::Kind::Int64> obj_id{kName, "obj_id"};
  detail::Col<store::Kind::Int16> obj_type{kName, "obj_type"};

  constexpr operator store::TableRef() const { return {kName}; }  // NOLINT: implicit
  store::AllColumns all() const { return {{cache_key, obj_id, obj_type}}; }
};

// Being inline, each of these is one object shared by all sources that include the header, and
// being constexpr it is ready before any dynamic initialization, so static objects elsewhere can
// use it.
inline constexpr BoardsTable boards{};
inline constexpr VboardsTable vboards{};
inline constexpr PinsTable pins{};
inline constexpr CollectionsTable collections{};
inline constexpr TagsTable tags{};
inline constexpr VboardPinsTable vboard_pins{};
inline constexpr KvsTable kvs{};
inline constexpr TasksTable tasks{};
inline constexpr LogsTable logs{};
inline constexpr IdCacheTable id_cache{};

}  // namespace tuvel_library::schema
