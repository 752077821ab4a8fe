#pragma once

// The hash tree: a fixed tree of SHA-1 hashes over the leaves (one per synchronised pin, board and
// collection, or the tombstone of a deleted one) kept in sync.db. Leaves fall into segments by the
// MurmurHash3 of their id; a segment's hash covers its leaves in id order, a bucket's hash its node
// hashes, up to the root. Leaf changes mark their segment dirty; `update` recomputes the dirty
// segments and the buckets above them.
//
// Nothing here locks: the synchronizer serialises every call. Node hashes are read from the store
// afresh for each operation (never kept from one to the next), because another process may change
// the same file in between. A rebuild (`clear`, `rebuild`, inserts, `update_all`) collects leaves
// in memory and writes them kLeafBatch at a time, each batch in id order (the order of the leaf
// table's key, so that a batch's rows fill neighbouring pages) and without waiting for the disk,
// and writes no dirty marks;
// it drops the segment index while it refills and makes it again in one pass in `update_all`,
// whose transaction waits for the disk and makes the whole rebuild durable.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "library/error/error.h"
#include "library/sync/hashtree/geometry.h"
#include "library/sync/hashtree/rows.h"
#include "library/sync/hashtree/store.h"
#include "library/util/timestamp.h"

namespace tuvel_library::hashtree::tree {

template <class T>
using Result = std::expected<T, error::Error>;

using store::HashTreeLeaf;

// Leaf ids are 10 bytes: the object's kind and its service id.
inline constexpr std::size_t kLeafIdLength = 10;

// What the tree can store as a leaf.
class Hashable {
 public:
  virtual ~Hashable() = default;
  virtual std::string id() const = 0;  // kLeafIdLength bytes
  virtual std::string hash() const = 0;
  virtual models::Timestamp timestamp() const = 0;
};

// A stored leaf, or one the sync server sent, as an item of the tree.
class LeafItem final : public Hashable {
 public:
  explicit LeafItem(const HashTreeLeaf& leaf) : leaf_(leaf) {}
  std::string id() const override { return leaf_.id.substr(0, kLeafIdLength); }
  std::string hash() const override { return leaf_.hash; }
  models::Timestamp timestamp() const override { return leaf_.ts; }

 private:
  const HashTreeLeaf& leaf_;
};

// A hash of nothing but zero bytes (the empty hash included) marks a deleted object.
bool is_tombstone(std::string_view hash);

// The node hashes of one bucket, by node number; an empty text where nothing is stored.
using Bucket = std::vector<std::string>;

// How the local leaves of a segment differ from the server's, as lists of leaf ids.
struct SegmentDiff {
  std::vector<std::string> posts;    // changed here later: send
  std::vector<std::string> gets;     // changed there later, or only there: fetch
  std::vector<std::string> deletes;  // deleted here later: delete there
  std::vector<std::string> locals;   // deleted there, or unknown there
  bool operator==(const SegmentDiff&) const = default;
};

// One change of a batch: the leaf written unless the stored one has the same hash, or with
// `remove` the leaf of that id removed (no tombstone).
struct LeafChange {
  HashTreeLeaf leaf;
  bool remove = false;
};

class HashTree {
 public:
  // Leaves a rebuild collects before it writes them in one transaction.
  static constexpr std::size_t kLeafBatch = 10'000;

  // Opens the store; a store that cannot be opened is a fatal failure ("Error open hashtree
  // database: " and the cause).
  HashTree(std::uint32_t level, std::uint32_t width, const std::string& path);

  std::uint32_t level() const { return level_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t segments() const { return segments_; }
  bool rebuilding() const { return rebuilding_; }
  const store::HashTreeStore& store() const { return store_; }

  // Enters the rebuilding mode, dropping whatever an earlier, unfinished rebuild left unwritten.
  void rebuild();
  // A rebuild has completed (its mark in the file; a clear removes it), the root is stored and
  // no rebuild is under way.
  bool is_ready();
  Result<Bucket> get_bucket(BucketId id);
  // The node numbers whose hashes differ from the server's, ascending.
  Result<std::vector<std::uint32_t>> compare_bucket(BucketId id,
                                                    const std::vector<std::string>& remote);
  Result<SegmentDiff> compare_segment(std::uint32_t segment,
                                      const std::vector<HashTreeLeaf>& remote);
  // Writes the leaf unless the stored one has the same hash.
  Result<void> insert(const Hashable& item);
  // Removes the leaf (no tombstone); the segment is marked dirty even when nothing was stored.
  Result<void> delete_leaf(std::string_view id);
  // The changes in one immediate transaction, segment by segment and in the given order within a
  // segment, each as `insert` or `delete_leaf` makes it: a batch costs one write to disk and reads
  // each segment's pages together. Outside a rebuild only.
  Result<void> apply(std::vector<LeafChange> changes);
  // Recomputes the dirty segments and the buckets above them in one immediate transaction, which
  // also deletes exactly the marks it read: a leaf another process writes meanwhile waits for it,
  // and keeps its mark for the next update. The commit does not wait for the disk: the nodes and
  // the deletion of the marks are lost together or not at all, and lost, the marks are still
  // there for the next update.
  Result<void> update();
  // Writes the collected leaves and recomputes every segment and bucket; ends the rebuilding mode.
  Result<void> update_all();
  // Deletes every node, leaf and dirty mark.
  Result<void> clear();

  std::uint32_t segment_of(std::string_view id) const;

 private:
  class Pass;

  Result<void> write_leaf(store::Session& session, HashTreeLeaf leaf);
  Result<void> insert_in(store::Session& session, const Hashable& item);
  Result<void> delete_in(store::Session& session, std::string_view id);
  Result<void> flush_leaves(store::Session& session);
  // Hashes the buckets above the changed ones, level by level up to the root. `changed[l]` holds
  // the changed buckets of level l.
  Result<void> propagate(Pass& pass, std::vector<std::vector<bool>>& changed, bool log_nodes);

  store::HashTreeStore store_;
  std::vector<HashTreeLeaf> pending_leaves_;
  // A rebuild's first batch dropped the segment index and no `update_all` has made it again.
  bool segment_index_dropped_ = false;
  std::uint32_t level_;
  std::uint32_t width_;
  std::uint32_t segments_;
  bool rebuilding_ = false;
};

// SHA-1 over the leaf hashes in the given order; over nothing for an empty segment.
std::string segment_hash(const std::vector<HashTreeLeaf>& leaves);
std::string segment_hash(const std::vector<std::string>& leaf_hashes);
// SHA-1 over the node hashes in node order.
std::string bucket_hash(const Bucket& bucket);

}  // namespace tuvel_library::hashtree::tree
