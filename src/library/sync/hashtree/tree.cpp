/*
 * Keeps the stored hashes of a fixed-width tree in step with its leaves and works out where a
 * remote tree differs. Inserts and deletes touch leaf rows and dirty marks; node hashes change in
 * update and update_all, which hash segments into the lowest level and let propagate carry the
 * result up to node 0 of the level 0 bucket. A remote tree is compared node by node with
 * compare_bucket and leaf by leaf with compare_segment, which also writes. While rebuilding_ is
 * set, inserted leaves gather in pending_leaves_ and reach the store through flush_leaves.
 */
#include "library/sync/hashtree/tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "base/log.h"
#include "base/panic.h"
#include "library/util/hex.h"
#include "library/util/murmur3.h"
#include "library/util/sha1.h"

namespace tuvel_library::hashtree::tree {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::hashtree::tree";

// Saturates at UINT32_MAX instead of wrapping to a small number. The loop stops as soon as the
// product passes that limit, so with a 32-bit base the 64-bit product cannot overflow. For
// example, power(4, 2) is 16.
std::uint32_t power(std::uint64_t base, std::uint32_t exponent) {
  std::uint64_t out = 1;
  for (std::uint32_t i = 0; i < exponent && out <= UINT32_MAX; ++i) out *= base;
  return out > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(out);
}

error::Error out_of_range(std::string_view what, std::uint64_t value, std::string_view bound,
                          std::uint32_t limit) {
  return error::Error::sync(
      fmt::format("{} {} out of range: must be below {} ({})", what, value, bound, limit));
}

}  // namespace

bool is_tombstone(std::string_view hash) {
  return std::all_of(hash.begin(), hash.end(), [](char c) { return c == '\0'; });
}

// Only the leaf hashes enter the digest, not ids or timestamps, so a leaf whose timestamp alone
// differs leaves the segment hash as it was. Both overloads must feed the same bytes in the same
// order to agree.
std::string segment_hash(const std::vector<HashTreeLeaf>& leaves) {
  util::Sha1 digest;
  for (const HashTreeLeaf& leaf : leaves) digest.update(leaf.hash);
  return digest.finish();
}

std::string segment_hash(const std::vector<std::string>& leaf_hashes) {
  util::Sha1 digest;
  for (const std::string& hash : leaf_hashes) digest.update(hash);
  return digest.finish();
}

// An empty slot adds no bytes, so a node that was never stored has no influence on the digest.
std::string bucket_hash(const Bucket& bucket) {
  util::Sha1 digest;
  for (const std::string& node : bucket) digest.update(node);
  return digest.finish();
}

// One operation's view of the node hashes: buckets read from the store on first use and kept
// only until the operation ends.
class HashTree::Pass {
 public:
  Pass(const HashTree& tree, store::Session& session) : tree_(tree), session_(session) {}

  // The returned pointer leads into buckets_, and a std::map does not move its entries on
  // insertion, so it stays valid while further buckets are loaded, until the Pass ends.
  Result<Bucket*> bucket(BucketId id) {
    if (id.level >= tree_.level_)
      return std::unexpected(out_of_range("Level", id.level, "level", tree_.level_));
    if (id.bucket >= tree_.width_) {
      return std::unexpected(out_of_range("Bucket", id.bucket, "width", tree_.width_));
    }
    if (auto it = buckets_.find(id); it != buckets_.end()) return &it->second;
    auto rows = session_.load_bucket_nodes(static_cast<std::int32_t>(id.level),
                                           static_cast<std::int32_t>(id.bucket));
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Sized to the full width before the rows are filled in, so a node without a row reads as
    // empty text and callers can index every slot below width_.
    Bucket loaded(tree_.width_);
    for (store::HashTreeNode& row : *rows) {
      // sync.db only ever receives nodes in range; anything else is not ours to use.
      if (row.node_id < 0 || static_cast<std::uint32_t>(row.node_id) >= tree_.width_) {
        LOG_WARN("Ignoring node outside the bucket: {}", row.debug());
        continue;
      }
      loaded[static_cast<std::size_t>(row.node_id)] = std::move(row.hash);
    }
    return &buckets_.emplace(id, std::move(loaded)).first->second;
  }

  // Sets one node hash; an unchanged hash writes nothing.
  Result<void> set_node(NodeId id, const std::string& hash) {
    if (id.node >= tree_.width_) {
      return std::unexpected(out_of_range("Node", id.node, "width", tree_.width_));
    }
    auto b = bucket(BucketId{id.level, id.bucket});
    if (!b) return std::unexpected(std::move(b.error()));
    std::string& slot = (**b)[id.node];
    if (slot == hash) return {};
    // The copy in memory changes together with the store, because propagate hashes this same
    // bucket later in the pass and must see the new value. If the write fails, the callers give up
    // the whole pass.
    slot = hash;
    return session_.replace_node(store::HashTreeNode{static_cast<std::int32_t>(id.level),
                                                     static_cast<std::int32_t>(id.bucket),
                                                     static_cast<std::int32_t>(id.node), hash});
  }

 private:
  const HashTree& tree_;
  store::Session& session_;
  std::map<BucketId, Bucket> buckets_;
};

HashTree::HashTree(std::uint32_t level, std::uint32_t width, const std::string& path)
    : store_([&] {
        auto opened = store::HashTreeStore::open(path);
        if (!opened) tuvel_base::panic("Error open hashtree database: " + opened.error().text());
        return std::move(*opened);
      }()),
      level_(level),
      width_(width),
      segments_(power(width, level - 1)) {}

// An id keeps its segment only as long as level and width stay the same. With 16 segments, a
// murmur value of 37 lands in segment 5.
std::uint32_t HashTree::segment_of(std::string_view id) const {
  return util::murmur3_32(id, 0) % segments_;
}

void HashTree::rebuild() {
  // Rows an unfinished rebuild collected belong to a tree that has since been cleared.
  pending_leaves_.clear();
  // From here on insert collects leaves in memory, apply refuses its batch, is_ready says false
  // and compare_bucket reports no differences, until update_all succeeds.
  rebuilding_ = true;
}

bool HashTree::is_ready() {
  if (rebuilding_) return false;
  return store_.with_session([&](store::Session& session) {
    // A root made by updates alone covers only the leaves written since the file was new.
    if (auto built = session.is_built(); !built || !*built) return false;
    Pass pass(*this, session);
    auto root = pass.bucket(BucketId{0, 0});
    // The root is node 0 of the single bucket at level 0. A failed read counts as not ready rather
    // than as an error.
    return root && !(**root)[0].empty();
  });
}

Result<Bucket> HashTree::get_bucket(BucketId id) {
  return store_.with_session([&](store::Session& session) -> Result<Bucket> {
    Pass pass(*this, session);
    auto b = pass.bucket(id);
    if (!b) return std::unexpected(std::move(b.error()));
    // Moving the bucket out leaves the cached entry hollow, which is harmless because the Pass
    // ends with this return.
    return std::move(**b);
  });
}

// An empty list means either that nothing differs or that the tree is not ready; is_ready tells
// the two apart. With local nodes a, b, c, d and remote nodes a, x, c the answer is {1}: node 3 is
// not looked at because the remote list ends before it.
Result<std::vector<std::uint32_t>> HashTree::compare_bucket(
    BucketId id, const std::vector<std::string>& remote) {
  LOG_DEBUG("Comparing bucket: {}, {}", id.level, id.bucket);
  if (rebuilding_) {
    LOG_INFO("Rebuilding hashtree, ignoring sync");
    return std::vector<std::uint32_t>{};
  }
  auto built = store_.with_session([](store::Session& session) { return session.is_built(); });
  if (!built) return std::unexpected(std::move(built.error()));
  if (!*built) {
    LOG_INFO("Hashtree not ready, ignoring sync");
    return std::vector<std::uint32_t>{};
  }
  auto local = get_bucket(id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (id.level == 0 && (*local)[0].empty()) {
    LOG_INFO("Hashtree not ready, ignoring sync");
    return std::vector<std::uint32_t>{};
  }
  if (local->size() < remote.size()) {
    return std::unexpected(error::Error::sync(
        fmt::format("Comparing different bucket: id: {}, this.len = {}, bucket.len = {}",
                    id.debug(), local->size(), remote.size())));
  }
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < remote.size(); ++i) {
    if ((*local)[i] == remote[i]) continue;
    LOG_DEBUG("Diff: [{}, {}, {}]: {} <> {}", id.level, id.bucket, i, util::to_hex((*local)[i]),
              util::to_hex(remote[i]));
    out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

// Sorts the leaves into four lists by looking up each remote leaf in a map of the local ones and
// removing it once matched, so that what remains is known only here. Tombstones present on just
// one side enter no list: they are stored or dropped right here, so the call can write to the
// store.
Result<SegmentDiff> HashTree::compare_segment(std::uint32_t segment,
                                              const std::vector<HashTreeLeaf>& remote) {
  if (segment >= segments_) {
    return std::unexpected(out_of_range("Segment", segment, "segments", segments_));
  }
  return store_.with_session([&](store::Session& session) -> Result<SegmentDiff> {
    // Unbuilt, a segment's missing leaves would read as objects the library does not hold.
    auto built = session.is_built();
    if (!built) return std::unexpected(std::move(built.error()));
    if (!*built) return std::unexpected(error::Error::sync("Hashtree not ready"));
    auto rows = session.load_segment_leaves(static_cast<std::int32_t>(segment));
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::map<std::string, HashTreeLeaf> local;
    for (HashTreeLeaf& leaf : *rows) {
      // The key is copied first, since the leaf holding it is moved into the map in the same call.
      std::string id = leaf.id;
      local.emplace(std::move(id), std::move(leaf));
    }
    SegmentDiff diff;
    for (const HashTreeLeaf& r : remote) {
      if (r.id.size() < kLeafIdLength) {
        LOG_WARN("Ignoring remote leaf with a short id: {}", r.debug());
        continue;
      }
      // Longer remote ids are cut to the length LeafItem also uses, so the lookup key and a
      // tombstone stored below carry the same id.
      const std::string id = r.id.substr(0, kLeafIdLength);
      auto it = local.find(id);
      if (it == local.end()) {
        // There is nothing to fetch for an object deleted remotely and unknown here, so the
        // tombstone itself is recorded. A failure is only logged, and the rest of the segment is
        // still compared.
        if (is_tombstone(r.hash)) {
          if (auto w = insert_in(session, LeafItem(r)); !w) {
            LOG_WARN("Failed to store remote tombstone {}: {}", util::to_hex(id), w.error().text());
          }
        } else {
          diff.gets.push_back(id);
        }
        continue;
      }
      const HashTreeLeaf& l = it->second;
      // Equal hashes count as the same state even when the timestamps differ.
      if (l.hash != r.hash) {
        // The later side wins and a tie goes to the remote. Local time 7 against remote 5 gives a
        // post, or a delete if the local hash is a tombstone; 5 against 5 gives a get, or an entry
        // in locals if the remote hash is a tombstone.
        if (l.ts > r.ts) {
          (is_tombstone(l.hash) ? diff.deletes : diff.posts).push_back(id);
        } else {
          (is_tombstone(r.hash) ? diff.locals : diff.gets).push_back(id);
        }
      }
      // A second remote leaf with this id counts as having no local one.
      local.erase(it);
    }
    // These leaves had no remote counterpart. A local tombstone has nothing left to delete on the
    // other side and is dropped; the loop runs over the loaded copy, so deleting rows does not
    // disturb it.
    for (const auto& [id, leaf] : local) {
      if (is_tombstone(leaf.hash)) {
        if (auto d = delete_in(session, id); !d) {
          LOG_WARN("Failed to drop local tombstone {}: {}", util::to_hex(id), d.error().text());
        }
      } else {
        diff.locals.push_back(id);
      }
    }
    return diff;
  });
}

Result<void> HashTree::insert(const Hashable& item) {
  return store_.with_session([&](store::Session& session) { return insert_in(session, item); });
}

Result<void> HashTree::insert_in(store::Session& session, const Hashable& item) {
  std::string id = item.id();
  std::string hash = item.hash();
  // Only the hash is compared, so an item with an unchanged hash and a newer timestamp keeps its
  // old row. A rebuild skips the lookup: leaves still pending are not in the store, and
  // flush_leaves settles repeated ids.
  if (!rebuilding_) {
    // A failed read only costs a write that may not have been needed.
    if (auto stored = session.load_leaf(id); stored && *stored && (*stored)->hash == hash) {
      return {};
    }
  }
  // Computed before the leaf is built, because braced initialisers run left to right and the id
  // would already have been moved away.
  const auto segment = static_cast<std::int32_t>(segment_of(id));
  return write_leaf(session,
                    HashTreeLeaf{std::move(id), segment, item.timestamp(), std::move(hash)});
}

Result<void> HashTree::write_leaf(store::Session& session, HashTreeLeaf leaf) {
  if (!rebuilding_) return session.write_leaf(leaf);
  pending_leaves_.push_back(std::move(leaf));
  // The insert that brings the list to kLeafBatch writes the batch and returns its error. A
  // smaller remainder stays in memory until update_all flushes it.
  if (pending_leaves_.size() >= kLeafBatch) return flush_leaves(session);
  return {};
}

Result<void> HashTree::flush_leaves(store::Session& session) {
  if (pending_leaves_.empty()) return {};
  std::vector<HashTreeLeaf> taken = std::exchange(pending_leaves_, {});
  if (!rebuilding_) return session.write_leaves(taken);
  // Stable: of two rows with one id the later is written last and stays.
  std::stable_sort(taken.begin(), taken.end(),
                   [](const HashTreeLeaf& a, const HashTreeLeaf& b) { return a.id < b.id; });
  // The second argument is true only until a batch has been written. The flag is set after
  // success, so a first batch that failed asks for the index drop again.
  auto written = session.write_rebuild_leaves(taken, !segment_index_dropped_);
  if (written) segment_index_dropped_ = true;
  return written;
}

Result<void> HashTree::apply(std::vector<LeafChange> changes) {
  if (rebuilding_) return std::unexpected(error::Error::sync("Hashtree is rebuilding"));
  for (LeafChange& change : changes) {
    // Any segment the caller filled in is overwritten, so leaf and dirty mark cannot disagree with
    // segment_of.
    change.leaf.segment_id = static_cast<std::int32_t>(segment_of(change.leaf.id));
  }
  // Stability matters: changes to one id share a segment and must keep their order, so a write
  // followed by a removal ends with the leaf gone.
  std::stable_sort(changes.begin(), changes.end(), [](const LeafChange& a, const LeafChange& b) {
    return a.leaf.segment_id < b.leaf.segment_id;
  });
  return store_.with_session([&](store::Session& session) {
    return session.immediate([&](store::Session& s) -> Result<void> {
      for (const LeafChange& change : changes) {
        if (change.remove) {
          if (auto r = s.drop_leaf(change.leaf.id, change.leaf.segment_id); !r) return r;
          continue;
        }
        // Read inside the transaction: an earlier change of the batch to the same leaf counts.
        if (auto stored = s.load_leaf(change.leaf.id);
            stored && *stored && (*stored)->hash == change.leaf.hash) {
          continue;
        }
        if (auto r = s.put_leaf(change.leaf); !r) return r;
      }
      return {};
    });
  });
}

Result<void> HashTree::delete_leaf(std::string_view id) {
  return store_.with_session([&](store::Session& session) { return delete_in(session, id); });
}

// The segment comes from the id and not from a stored row, so it is known even when no such leaf
// exists.
Result<void> HashTree::delete_in(store::Session& session, std::string_view id) {
  return session.delete_leaf(id, static_cast<std::int32_t>(segment_of(id)));
}

// Works from the lowest level upwards, since a bucket may be hashed only after all its nodes are
// final. With level 3 and width 4 there are 16 segments: i = 0 hashes the four buckets of level 2
// into bucket 0 of level 1, i = 1 hashes that bucket into the root, and i = 2 is skipped because
// 64 exceeds 16.
Result<void> HashTree::propagate(Pass& pass, std::vector<std::vector<bool>>& changed,
                                 bool log_nodes) {
  for (std::uint32_t i = 0; i < level_; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(power(width_, i + 1));
    if (p > segments_) continue;
    const std::uint32_t l = level_ - 1 - i;
    const auto count = static_cast<std::uint32_t>(segments_ / p);
    for (std::uint32_t b = 0; b < count; ++b) {
      if (!changed[l][b]) continue;
      const BucketId bucket{l, b};
      if (log_nodes) LOG_DEBUG("Found dirty bucket: {}", bucket.debug());
      auto nodes = pass.bucket(bucket);
      if (!nodes) return std::unexpected(std::move(nodes.error()));
      // A bucket's hash is stored as one node of the level above: bucket 3 of level 2 becomes node
      // 3 of bucket 0 in level 1 when the width is 4.
      const NodeId node{l - 1, b / width_, b % width_};
      if (log_nodes) LOG_DEBUG("Updating node: {}", node.debug());
      if (auto r = pass.set_node(node, bucket_hash(**nodes)); !r) return r;
      // Marks the parent for the next round of the outer loop, which is how a change climbs to the
      // root.
      if (l != 0) changed[l - 1][b / width_] = true;
    }
  }
  return {};
}

Result<void> HashTree::update() {
  LOG_INFO("Updating hashtree ...");
  return store_.with_session([&](store::Session& session) -> Result<void> {
    auto done = session.immediate_unsynced([&](store::Session& s) -> Result<void> {
      // A rebuild that failed after its first batch left the segment index dropped.
      if (segment_index_dropped_) {
        if (auto r = s.ensure_segment_index(); !r) return r;
      }
      auto marks = s.load_dirty_segments();
      if (!marks) return std::unexpected(std::move(marks.error()));
      if (marks->empty()) {
        LOG_INFO("No dirty segments, ignoring.");
        return {};
      }
      LOG_INFO("Found {} dirty segments.", marks->size());
      // Indexing by segment merges repeated marks and gives ascending order. A mark outside the
      // range has no node to recompute but still goes into the list of marks to delete.
      std::vector<bool> dirty(segments_, false);
      std::vector<std::int32_t> read;
      read.reserve(marks->size());
      for (const store::HashTreeDirtySegment& mark : *marks) {
        read.push_back(mark.id);
        if (mark.id >= 0 && static_cast<std::uint32_t>(mark.id) < segments_) {
          dirty[static_cast<std::size_t>(mark.id)] = true;
        }
      }
      Pass pass(*this, s);
      std::vector<std::vector<bool>> changed(level_, std::vector<bool>(segments_, false));
      for (std::uint32_t seg = 0; seg < segments_; ++seg) {
        if (!dirty[seg]) continue;
        auto leaves = s.load_segment_hashes(static_cast<std::int32_t>(seg));
        if (!leaves) return std::unexpected(std::move(leaves.error()));
        // With level 3 and width 4, segment 13 is node 1 of bucket 3 in level 2.
        const NodeId node{level_ - 1, seg / width_, seg % width_};
        LOG_DEBUG("Updating node: {}", node.debug());
        if (auto r = pass.set_node(node, segment_hash(*leaves)); !r) return r;
        changed[level_ - 1][seg / width_] = true;
      }
      if (auto r = propagate(pass, changed, true); !r) return r;
      // A failure here is only a warning: the remaining marks make the next update recompute
      // segments whose hashes are already right.
      if (auto r = s.delete_dirty_segments(read); !r) {
        LOG_WARN("Failed to clear dirty segments: {}", r.error().text());
      }
      return {};
    });
    // Reset only once the transaction has succeeded, because a failed one may not have brought the
    // index back.
    if (done) segment_index_dropped_ = false;
    return done;
  });
}

Result<void> HashTree::update_all() {
  LOG_INFO("Updating hashtree (all) ...");
  return store_.with_session([&](store::Session& session) -> Result<void> {
    // Pending leaves must be in the store before any segment is hashed, or they would be absent
    // from the tree.
    if (auto r = flush_leaves(session); !r) return r;
    auto done = session.immediate([&](store::Session& s) -> Result<void> {
      if (auto r = s.ensure_segment_index(); !r) return r;
      // Marks another process wrote since the clear are covered by this recomputation.
      auto marks = s.load_dirty_segments();
      if (!marks) return std::unexpected(std::move(marks.error()));
      Pass pass(*this, s);
      for (std::uint32_t seg = 0; seg < segments_; ++seg) {
        auto leaves = s.load_segment_hashes(static_cast<std::int32_t>(seg));
        if (!leaves) return std::unexpected(std::move(leaves.error()));
        if (auto r = pass.set_node(NodeId{level_ - 1, seg / width_, seg % width_},
                                   segment_hash(*leaves));
            !r) {
          return r;
        }
      }
      // Every entry is set, although upper levels have fewer buckets than segments_; propagate
      // stops at each level's own count.
      std::vector<std::vector<bool>> every(level_, std::vector<bool>(segments_, true));
      if (auto r = propagate(pass, every, false); !r) return r;
      std::vector<std::int32_t> read;
      read.reserve(marks->size());
      for (const auto& mark : *marks) read.push_back(mark.id);
      if (auto r = s.delete_dirty_segments(read); !r) {
        LOG_WARN("Failed to clear dirty segments: {}", r.error().text());
      }
      // Set in the same transaction as the nodes, so the mark cannot be committed without the
      // hashes it vouches for.
      return s.mark_built();
    });
    // After a failure the tree stays in rebuilding mode, so comparisons remain off and update_all
    // can be called again.
    if (!done) return done;
    rebuilding_ = false;
    segment_index_dropped_ = false;
    return {};
  });
}

// Touches only the store. Leaves pending in memory and the rebuilding flag are left to rebuild,
// which belongs after this call.
Result<void> HashTree::clear() {
  return store_.with_session([](store::Session& session) { return session.clear(); });
}

}  // namespace tuvel_library::hashtree::tree
