#pragma once

// The store of the hash tree: the SQLite file sync.db (or a private ":memory:" database) behind
// one connection and its mutex, shared by reference count. Every statement on it is here:
//
//   store.with_session([&](Session& s) { return s.load_segment_leaves(7); });
//
// holds the connection for the whole body. Write groups run in immediate transactions: the core
// and a worker process each hold a connection to the same file, and taking the write lock at BEGIN
// lets the busy time-out order them instead of failing a transaction that read first.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/error/error.h"
#include "library/store/connection.h"
#include "library/sync/hashtree/rows.h"

namespace tuvel_library::hashtree::store {

namespace db = tuvel_library::store;

template <class T>
using Result = std::expected<T, error::Error>;

// The statements of sync.db on a connection the caller holds.
class Session {
 public:
  explicit Session(db::Connection& conn) : conn_(conn) {}

  Result<std::optional<HashTreeLeaf>> load_leaf(std::string_view id);
  // Ascending by the bytes of the id: the order segment hashes are taken in.
  Result<std::vector<HashTreeLeaf>> load_segment_leaves(std::int32_t segment);
  // The hashes of the segment's leaves in that order: all a segment's node needs, read from the
  // covering index alone.
  Result<std::vector<std::string>> load_segment_hashes(std::int32_t segment);
  Result<std::vector<HashTreeNode>> load_bucket_nodes(std::int32_t level, std::int32_t bucket);
  Result<std::vector<HashTreeDirtySegment>> load_dirty_segments();
  Result<std::uint64_t> clear_dirty_segments();
  // Exactly these marks.
  Result<std::uint64_t> delete_dirty_segments(std::span<const std::int32_t> segments);
  // One node hash, replacing the stored one.
  Result<void> replace_node(const HashTreeNode& node);
  // Whether a rebuild has completed since the last clear, and its mark.
  Result<bool> is_built();
  Result<void> mark_built();

  // Inside a transaction the caller holds: the leaf, or its removal, and its segment's mark.
  Result<void> put_leaf(const HashTreeLeaf& leaf);
  Result<void> drop_leaf(std::string_view id, std::int32_t segment);

  // Transactions of their own:
  // the leaf and its segment's dirty mark;
  Result<void> write_leaf(const HashTreeLeaf& leaf);
  // the leaf's removal (an absent leaf is no error) and its segment's dirty mark;
  Result<void> delete_leaf(std::string_view id, std::int32_t segment);
  // the leaves in list order;
  Result<void> write_leaves(std::span<const HashTreeLeaf> leaves);
  // a rebuild's batch of leaves in list order. It does not wait for the disk: a rebuild counts
  // only once its last transaction, which does, has committed (a crash before that leaves a tree
  // that is not ready, which is rebuilt). The first batch also drops the segment index;
  Result<void> write_rebuild_leaves(std::span<const HashTreeLeaf> leaves, bool first);
  // every node, every leaf, every dirty mark and the built mark.
  Result<void> clear();

  // The segment index, made in one pass over the leaves when it is missing.
  Result<void> ensure_segment_index();

  // body(Session&) in one immediate transaction: committed when it succeeds.
  template <class F>
  auto immediate(F&& body) {
    return conn_.immediate_transaction([&](db::Connection&) { return body(*this); });
  }
  // The same, committed without waiting for the disk (every later commit waits again). Only for
  // a transaction whose loss at a power cut leaves the file as it was before it, consistent.
  Result<void> immediate_unsynced(const std::function<Result<void>(Session&)>& body);

  db::Connection& connection() { return conn_; }

 private:
  db::Connection& conn_;
};

class HashTreeStore {
 public:
  // Creates the folder of a missing file, opens the connection with the store's settings (a
  // 60 s busy time-out, the write-ahead log) and completes the schema.
  static Result<HashTreeStore> open(const std::string& path);

  // The two steps of `open`: the connection with its settings, then the tables and the index,
  // each only when missing, in one immediate transaction.
  static Result<db::Connection> connect(const std::string& path);
  static Result<void> create_tables(db::Connection& conn);

  template <class F>
  auto with_session(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    Session session(impl_->conn);
    return std::forward<F>(body)(session);
  }

  Result<std::optional<HashTreeLeaf>> load_leaf(std::string_view id) const;
  Result<std::vector<HashTreeLeaf>> load_segment_leaves(std::int32_t segment) const;
  Result<std::uint64_t> clear_dirty_segments() const;

 private:
  struct Impl {
    explicit Impl(db::Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    db::Connection conn;
  };
  explicit HashTreeStore(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
};

}  // namespace tuvel_library::hashtree::store
