#pragma once

// The three tables of sync.db as statements see them, and the script that creates them.

#include <string_view>

#include "library/sql/column.h"
#include "library/sql/value.h"

namespace tuvel_library::hashtree::store::schema {

namespace detail {
using tuvel_library::store::Column;
using tuvel_library::store::Kind;
}  // namespace detail

struct HashTreeNodesTable {
  static constexpr std::string_view kName = "hash_tree_nodes";
  detail::Column<detail::Kind::Int32> level{kName, "level"};
  detail::Column<detail::Kind::Int32> bucket{kName, "bucket"};
  detail::Column<detail::Kind::Int32> node_id{kName, "node_id"};
  detail::Column<detail::Kind::Blob> hash{kName, "hash"};

  constexpr operator tuvel_library::store::TableRef() const { return {kName}; }  // NOLINT
  tuvel_library::store::AllColumns all() const { return {{level, bucket, node_id, hash}}; }
};

struct HashTreeLeavesTable {
  static constexpr std::string_view kName = "hash_tree_leaves";
  detail::Column<detail::Kind::Blob> id{kName, "id"};
  detail::Column<detail::Kind::Int32> segment_id{kName, "segment_id"};
  detail::Column<detail::Kind::Timestamp> ts{kName, "ts"};
  detail::Column<detail::Kind::Blob> hash{kName, "hash"};

  constexpr operator tuvel_library::store::TableRef() const { return {kName}; }  // NOLINT
  tuvel_library::store::AllColumns all() const { return {{id, segment_id, ts, hash}}; }
};

struct HashTreeDirtyTable {
  static constexpr std::string_view kName = "hash_tree_dirty";
  detail::Column<detail::Kind::Int32> id{kName, "id"};

  constexpr operator tuvel_library::store::TableRef() const { return {kName}; }  // NOLINT
  tuvel_library::store::AllColumns all() const { return {{id}}; }
};

// One row once a rebuild has completed, gone with a clear: a tree that only ever had single
// leaves written holds a root over part of the library, which must not count as "the library
// holds nothing else".
struct HashTreeBuiltTable {
  static constexpr std::string_view kName = "hash_tree_built";
  detail::Column<detail::Kind::Int32> id{kName, "id"};

  constexpr operator tuvel_library::store::TableRef() const { return {kName}; }  // NOLINT
  tuvel_library::store::AllColumns all() const { return {{id}}; }
};

inline constexpr HashTreeNodesTable hash_tree_nodes{};
inline constexpr HashTreeLeavesTable hash_tree_leaves{};
inline constexpr HashTreeDirtyTable hash_tree_dirty{};
inline constexpr HashTreeBuiltTable hash_tree_built{};

// The layout of the file, kept in its user_version. 1: the segment index covers the segment
// read (segment_id, then id, ts and hash), so a segment's leaves are one short run of index pages
// in id order instead of a row lookup per leaf and a sort. A file of an earlier layout has its
// index made again when it is opened; its rows stay as they are.
inline constexpr int kLayoutVersion = 1;

// Every table, each only when missing: a file whose creation was cut short, or one
// made before the dirty marks existed, is completed and keeps its rows.
inline constexpr std::string_view kCreateScript = R"(
CREATE TABLE IF NOT EXISTS hash_tree_nodes (
    level SMALLINT NOT NULL,
    bucket INT NOT NULL,
    node_id INT NOT NULL,
    hash BYTEA NOT NULL,
    CONSTRAINT node_key PRIMARY KEY(level, bucket, node_id)
);
CREATE TABLE IF NOT EXISTS hash_tree_leaves (
    id BYTEA NOT NULL PRIMARY KEY,
    segment_id INT NOT NULL,
    ts TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
    hash BYTEA NOT NULL
);
CREATE TABLE IF NOT EXISTS hash_tree_dirty (
    id INT NOT NULL PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS hash_tree_built (
    id INT NOT NULL PRIMARY KEY
);
)";

// The segment index, after the tables. A rebuild drops it while it refills the table and makes it
// again in one pass before it hashes the segments; a file left without it by a rebuild that was
// cut short gets it back when it is opened.
inline constexpr std::string_view kCreateSegmentIndex =
    "CREATE INDEX IF NOT EXISTS idx_hash_tree_leaves ON hash_tree_leaves (segment_id, id, ts, "
    "hash);";
inline constexpr std::string_view kDropSegmentIndex = "DROP INDEX IF EXISTS idx_hash_tree_leaves;";

}  // namespace tuvel_library::hashtree::store::schema
