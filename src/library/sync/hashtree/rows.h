#pragma once

// The rows of sync.db as the tree reads them: one leaf, one node hash, one dirty mark.

#include <cstdint>
#include <string>

#include "library/store/connection.h"
#include "library/util/timestamp.h"

namespace tuvel_library::hashtree::store {

struct HashTreeLeaf {
  std::string id;  // 10 bytes
  std::int32_t segment_id = 0;
  models::Timestamp ts;
  std::string hash;  // 20 bytes; all zero for a deleted object

  // id, segment_id, ts, hash.
  static HashTreeLeaf from_row(tuvel_library::store::Row& row);
  // HashTreeLeaf { id: 0001…, segment_id: 943, ts: 2019-05-01 08:30:00, hash: 062c… }
  std::string debug() const;
  bool operator==(const HashTreeLeaf&) const = default;
};

struct HashTreeNode {
  std::int32_t level = 0;
  std::int32_t bucket = 0;
  std::int32_t node_id = 0;
  std::string hash;

  // level, bucket, node_id, hash.
  static HashTreeNode from_row(tuvel_library::store::Row& row);
  std::string debug() const;
  bool operator==(const HashTreeNode&) const = default;
};

struct HashTreeDirtySegment {
  std::int32_t id = 0;

  static HashTreeDirtySegment from_row(tuvel_library::store::Row& row);
  std::string debug() const;
  bool operator==(const HashTreeDirtySegment&) const = default;
};

}  // namespace tuvel_library::hashtree::store
