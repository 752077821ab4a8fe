/*
 * Keeps the hash tree in step with the library database. A remote id is either looked up in the
 * database and wrapped as a leaf, or hashed straight into a leaf id for a tombstone or a removal.
 * Single operations wait for the shared mutex, while a batch collects its leaves first and gives
 * up if the tree is busy. A rebuild instead holds the mutex from the emptying of the tree to the
 * final hash update, database reads included, so other callers that wait for the mutex wait that
 * long.
 */
#include "library/sync/synchronizer.h"

#include <optional>
#include <variant>

#include "base/log.h"
#include "library/sync/leaves.h"
#include "library/util/time.h"

namespace tuvel_library::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::sync";

// The filter for collections and boards in a refill. Single inserts test just the local flag,
// since their record was found by its remote id.
template <class R>
bool synchronised(const R& record) {
  return record.remote_id.has_value() && record.is_local != 1;
}

using jobs::job::RemoteId;

}  // namespace

// Puts the record found into the tree; nothing for no record or a local-only one.
template <class Leaf, class Record>
Result<void> Synchronizer::insert_found(Result<std::optional<Record>>&& found) const {
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || (*found)->is_local == 1) return {};
  // The lookup ran while the caller built the argument, so the mutex is held for the tree write
  // alone.
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.insert(Leaf(**found));
}

std::string leaf_id_of(const RemoteId& remote_id) {
  if (const auto* b = std::get_if<RemoteId::Board>(&remote_id.value)) {
    return hash_id(LeafKind::Board, b->board_id);
  }
  if (const auto* c = std::get_if<RemoteId::Collection>(&remote_id.value)) {
    return hash_id(LeafKind::Collection, c->collection_id);
  }
  // Pin is the fallback: an alternative added to RemoteId without a branch here would make
  // std::get throw.
  return hash_id(LeafKind::Pin, std::get<RemoteId::Pin>(remote_id.value).pin_id);
}

// The const methods can lock and write because constness stops at the shared pointer and does not
// reach the tree behind it.
Synchronizer::Synchronizer(const std::string& path, store::Database db)
    : shared_(std::make_shared<Shared>(path)), db_(std::move(db)) {}

bool Synchronizer::is_ready() const {
  // A call made during a rebuild blocks here until the rebuild ends, rather than answering false
  // at once.
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.is_ready();
}

Result<std::vector<std::uint32_t>> Synchronizer::compare_bucket(
    BucketId bucket, const std::vector<std::string>& hashes) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.compare_bucket(bucket, hashes);
}

Result<SegmentDiff> Synchronizer::compare_segment(std::uint32_t segment,
                                                  const std::vector<HashTreeLeaf>& leaves) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.compare_segment(segment, leaves);
}

Result<void> Synchronizer::insert(const RemoteId& remote_id) const {
  LOG_DEBUG("Running hash_tree_insert {}", remote_id.debug());
  // The record is read before the tree is locked; a later edit schedules a further insert.
  if (const auto* b = std::get_if<RemoteId::Board>(&remote_id.value)) {
    return insert_found<BoardLeaf>(db_.get_board_by_remote_id(b->board_id));
  }
  if (const auto* c = std::get_if<RemoteId::Collection>(&remote_id.value)) {
    return insert_found<CollectionLeaf>(db_.get_collection_by_remote_id(c->collection_id));
  }
  return insert_found<PinLeaf>(
      db_.get_pin_by_remote_id(std::get<RemoteId::Pin>(remote_id.value).pin_id));
}

Result<void> Synchronizer::delete_object(const RemoteId& remote_id) const {
  LOG_DEBUG("Running hash_tree_delete {}", remote_id.debug());
  // Built before the lock, so the tombstone carries the time of the request even if a rebuild
  // delays the write.
  const Tombstone tombstone(leaf_id_of(remote_id), util::current_time());
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.insert(tombstone);
}

Result<void> Synchronizer::remove(const RemoteId& remote_id) const {
  LOG_DEBUG("Running hash_tree_remove {}", remote_id.debug());
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.delete_leaf(leaf_id_of(remote_id));
}

// Works in two phases: gather the leaf changes unlocked, then write them together. For example, an
// insert of a local-only board, a delete of a pin and a remove of a collection gather two changes,
// a tombstone and a removal, because the board adds nothing.
Result<bool> Synchronizer::apply(std::span<const TreeChange> changes) const {
  using hashtree::tree::LeafChange;
  std::vector<LeafChange> leaves;
  leaves.reserve(changes.size());
  const auto leaf_of = [](const Hashable& item) {
    return LeafChange{HashTreeLeaf{item.id(), 0, item.timestamp(), item.hash()}};
  };
  // Records are read before the tree is locked, as for `insert`.
  const auto add_found =
      [&]<class Leaf, class Record>(Result<std::optional<Record>>&& found) -> Result<void> {
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found && (*found)->is_local != 1) leaves.push_back(leaf_of(Leaf(**found)));
    return {};
  };
  for (const TreeChange& change : changes) {
    const RemoteId& id = change.remote_id;
    // Starts as success, so delete and remove steps pass the check after the switch.
    Result<void> added;
    switch (change.op) {
      case TreeChange::Op::Insert:
        LOG_DEBUG("Running hash_tree_insert {}", id.debug());
        if (const auto* b = std::get_if<RemoteId::Board>(&id.value)) {
          // Leaf appears in no parameter and cannot be deduced, hence the explicit operator()
          // call.
          added = add_found.operator()<BoardLeaf>(db_.get_board_by_remote_id(b->board_id));
        } else if (const auto* c = std::get_if<RemoteId::Collection>(&id.value)) {
          added = add_found.operator()<CollectionLeaf>(
              db_.get_collection_by_remote_id(c->collection_id));
        } else {
          added = add_found.operator()<PinLeaf>(
              db_.get_pin_by_remote_id(std::get<RemoteId::Pin>(id.value).pin_id));
        }
        break;
      case TreeChange::Op::Delete:
        LOG_DEBUG("Running hash_tree_delete {}", id.debug());
        leaves.push_back(leaf_of(Tombstone(leaf_id_of(id), util::current_time())));
        break;
      case TreeChange::Op::Remove:
        LOG_DEBUG("Running hash_tree_remove {}", id.debug());
        leaves.push_back(LeafChange{HashTreeLeaf{leaf_id_of(id), 0, {}, {}}, true});
        break;
    }
    // One failed read abandons the whole batch, including steps already gathered, before the tree
    // is touched.
    if (!added) return std::unexpected(std::move(added.error()));
  }
  std::unique_lock lock(shared_->mutex, std::try_to_lock);
  // The flag is read only once the lock is owned. It can be set while the mutex is free, after a
  // rebuild that failed partway.
  if (!lock.owns_lock() || shared_->tree.rebuilding()) return false;
  if (auto r = shared_->tree.apply(std::move(leaves)); !r)
    return std::unexpected(std::move(r.error()));
  return true;
}

Result<void> Synchronizer::update() const {
  LOG_INFO("Running hashtree update");
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.update();
}

Result<void> Synchronizer::rebuild() const {
  LOG_INFO("Running hashtree rebuild");
  std::lock_guard lock(shared_->mutex);
  hashtree::tree::HashTree& tree = shared_->tree;
  if (auto r = tree.clear(); !r) return r;
  // Marked before the first insert, so a refill that fails partway leaves a tree that `apply`
  // still refuses.
  tree.rebuild();
  if (auto r = refill(tree); !r) return r;
  return tree.update_all();
}

// The caller must already hold the mutex, which is not recursive: calling the public `insert` from
// here would lock it twice.
Result<void> Synchronizer::refill(hashtree::tree::HashTree& tree) const {
  auto collections = db_.get_collections();
  if (!collections) return std::unexpected(std::move(collections.error()));
  for (const models::Collection& collection : *collections) {
    if (!synchronised(collection)) continue;
    if (auto r = tree.insert(CollectionLeaf(collection)); !r) return r;
  }
  auto boards = db_.get_boards();
  if (!boards) return std::unexpected(std::move(boards.error()));
  for (const models::Board& board : *boards) {
    if (!synchronised(board)) continue;
    if (auto r = tree.insert(BoardLeaf(board)); !r) return r;
  }
  // Pins are paged by the last row seen. With full pages, 4,500 pins arrive as 2,000, 2,000 and
  // 500, and a fourth, empty read ends the loop. Unlike the loops above, this one does no
  // filtering of its own and relies on the query for it.
  std::int64_t after = 0;
  while (true) {
    auto page = db_.get_synced_pins(after, kPinPage);
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->pins.empty()) return {};
    for (const models::Pin& pin : page->pins) {
      if (auto r = tree.insert(PinLeaf(pin)); !r) return r;
    }
    // The cursor must advance with each page, or the same pins would be read forever.
    after = page->last_row;
  }
}

// Unlike `rebuild`, this neither marks the tree as rebuilding nor refills it.
Result<void> Synchronizer::clear() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.clear();
}

}  // namespace tuvel_library::sync
