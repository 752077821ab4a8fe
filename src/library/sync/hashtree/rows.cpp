/*
 * Turns rows of the hash tree tables into structs and prints them. Each reader consumes columns
 * strictly by position, so a query has to select them in the order of the reads, as the all()
 * lists of the schema do. Hashes and leaf ids are raw bytes, hence the hex in the debug text.
 */
#include "library/sync/hashtree/rows.h"

#include <fmt/format.h>

#include "library/store/record_values.h"
#include "library/util/hex.h"

namespace tuvel_library::hashtree::store {

namespace db = tuvel_library::store;

HashTreeLeaf HashTreeLeaf::from_row(db::Row& row) {
  HashTreeLeaf out;
  out.id = row.next<db::Blob>().bytes;
  out.segment_id = row.next<std::int32_t>();
  out.ts = row.next<models::Timestamp>();
  out.hash = row.next<db::Blob>().bytes;
  return out;
}

std::string HashTreeLeaf::debug() const {
  return fmt::format("HashTreeLeaf {{ id: {}, segment_id: {}, ts: {}, hash: {} }}",
                     util::to_hex(id), segment_id, models::datetime_text::format(ts),
                     util::to_hex(hash));
}

// Level, bucket and node_id are all 32-bit integers, so a different column order would go
// unnoticed and misplace the node.
HashTreeNode HashTreeNode::from_row(db::Row& row) {
  HashTreeNode out;
  out.level = row.next<std::int32_t>();
  out.bucket = row.next<std::int32_t>();
  out.node_id = row.next<std::int32_t>();
  out.hash = row.next<db::Blob>().bytes;
  return out;
}

std::string HashTreeNode::debug() const {
  return fmt::format("HashTreeNode {{ level: {}, bucket: {}, node_id: {}, hash: {} }}", level,
                     bucket, node_id, util::to_hex(hash));
}

HashTreeDirtySegment HashTreeDirtySegment::from_row(db::Row& row) {
  return HashTreeDirtySegment{row.next<std::int32_t>()};
}

std::string HashTreeDirtySegment::debug() const {
  return fmt::format("HashTreeDirtySegment {{ id: {} }}", id);
}

}  // namespace tuvel_library::hashtree::store
