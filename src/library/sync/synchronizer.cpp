#include "library/sync/synchronizer.h"

#include <optional>

#include "base/log.h"
#include "library/sync/leaves.h"
#include "library/util/time.h"

namespace tuvel_library::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::sync";

template <class R>
bool synchronised(const R& record) {
  return record.remote_id.has_value() && record.is_local != 1;
}

}  // namespace

Synchronizer::Synchronizer(const std::string& path, store::Database db)
    : shared_(std::make_shared<Shared>(path)), db_(std::move(db)) {}

bool Synchronizer::is_ready() const {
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

Result<void> Synchronizer::insert(LeafKind kind, std::int64_t remote_id) const {
  LOG_DEBUG("Running hash_tree_insert {}", remote_id_debug(kind, remote_id));
  // The record is read before the tree is locked; a later edit schedules a further insert.
  switch (kind) {
    case LeafKind::Board: {
      auto board = db_.get_board_by_remote_id(remote_id);
      if (!board) return std::unexpected(std::move(board.error()));
      if (!*board || (*board)->is_local == 1) return {};
      std::lock_guard lock(shared_->mutex);
      return shared_->tree.insert(BoardLeaf(**board));
    }
    case LeafKind::Collection: {
      auto collection = db_.get_collection_by_remote_id(remote_id);
      if (!collection) return std::unexpected(std::move(collection.error()));
      if (!*collection || (*collection)->is_local == 1) return {};
      std::lock_guard lock(shared_->mutex);
      return shared_->tree.insert(CollectionLeaf(**collection));
    }
    case LeafKind::Pin:
      break;
  }
  auto pin = db_.get_pin_by_remote_id(remote_id);
  if (!pin) return std::unexpected(std::move(pin.error()));
  if (!*pin || (*pin)->is_local == 1) return {};
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.insert(PinLeaf(**pin));
}

Result<void> Synchronizer::delete_object(LeafKind kind, std::int64_t remote_id) const {
  LOG_DEBUG("Running hash_tree_delete {}", remote_id_debug(kind, remote_id));
  const Tombstone tombstone(hash_id(kind, remote_id), util::current_time());
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.insert(tombstone);
}

Result<void> Synchronizer::remove(LeafKind kind, std::int64_t remote_id) const {
  LOG_DEBUG("Running hash_tree_remove {}", remote_id_debug(kind, remote_id));
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.delete_leaf(hash_id(kind, remote_id));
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
  tree.rebuild();
  if (auto r = refill(tree); !r) return r;
  return tree.update_all();
}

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
  std::optional<std::int64_t> after;
  while (true) {
    auto page = db_.get_pins(kPinPage, after, false);
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->empty()) return {};
    for (const models::Pin& pin : *page) {
      if (!synchronised(pin)) continue;
      if (auto r = tree.insert(PinLeaf(pin)); !r) return r;
    }
    after = page->back().id;
  }
}

Result<void> Synchronizer::clear() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tree.clear();
}

}  // namespace tuvel_library::sync
