#pragma once

// The owner of the process's hash tree: it turns the library's pins, boards and collections,
// addressed by their service ids, into leaves, keeps the tree's hashes current, rebuilds it from
// the whole library, and offers the two comparisons of a sync. One mutex serialises every use of
// the tree; copies share the tree and the mutex. The core and a worker process each have their own
// on the same sync.db.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/jobs/remote_id.h"
#include "library/store/database.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/leaf_id.h"

namespace tuvel_library::sync {

template <class T>
using Result = std::expected<T, error::Error>;

using hashtree::tree::BucketId;
using hashtree::tree::HashTreeLeaf;
using hashtree::tree::SegmentDiff;

// The leaf id of the object a job names.
std::string leaf_id_of(const jobs::job::RemoteId& remote_id);

// A hash-tree step of the change log: `insert`, `delete_object` or `remove` of the object.
struct TreeChange {
  enum class Op { Insert, Delete, Remove };
  Op op = Op::Insert;
  jobs::job::RemoteId remote_id;
};

class Synchronizer {
 public:
  static constexpr std::uint32_t kLevel = 3;
  static constexpr std::uint32_t kWidth = 32;
  // Pins are read this many at a time during a rebuild, in the order the library file keeps them.
  static constexpr std::int64_t kPinPage = 2'000;

  // Opens or creates the tree at `path` (sync.db, or ":memory:"); a tree that cannot be opened
  // is a fatal failure.
  Synchronizer(const std::string& path, store::Database db);

  static std::pair<std::uint32_t, std::uint32_t> get_hashtree_size() { return {kLevel, kWidth}; }

  bool is_ready() const;
  Result<std::vector<std::uint32_t>> compare_bucket(BucketId bucket,
                                                    const std::vector<std::string>& hashes) const;
  Result<SegmentDiff> compare_segment(std::uint32_t segment,
                                      const std::vector<HashTreeLeaf>& leaves) const;

  // Writes or refreshes the leaf of the library object with this service id; nothing for an
  // object that is not in the library or is local-only.
  Result<void> insert(const jobs::job::RemoteId& remote_id) const;
  // Replaces the object's leaf by a tombstone of now (whole seconds); an existing tombstone keeps
  // its time.
  Result<void> delete_object(const jobs::job::RemoteId& remote_id) const;
  // Removes the object's leaf, leaving no tombstone.
  Result<void> remove(const jobs::job::RemoteId& remote_id) const;
  // The steps in their order, as the three operations above make them, written to the tree in
  // one transaction (`HashTree::apply`). False, with nothing written, when the tree is taken (a
  // rebuild holds it for its whole length) or is rebuilding: the caller then runs them as jobs.
  Result<bool> apply(std::span<const TreeChange> changes) const;
  Result<void> update() const;
  // Empties the tree and fills it again from every collection, board and pin that has a service
  // id and is not local-only. A failure leaves the tree rebuilding (not ready) until a later
  // rebuild succeeds.
  Result<void> rebuild() const;
  Result<void> clear() const;

 private:
  struct Shared {
    explicit Shared(const std::string& path) : tree(kLevel, kWidth, path) {}
    std::mutex mutex;
    hashtree::tree::HashTree tree;
  };

  template <class Leaf, class Record>
  Result<void> insert_found(Result<std::optional<Record>>&& found) const;
  Result<void> refill(hashtree::tree::HashTree& tree) const;

  std::shared_ptr<Shared> shared_;
  store::Database db_;
};

}  // namespace tuvel_library::sync
