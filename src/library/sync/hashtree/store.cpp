/*
 * Runs the SQL behind the hash tree: leaves, node hashes, dirty marks and the mark of a finished
 * rebuild. A store opens one connection, completes the schema and then lends the connection, under
 * its mutex, to a short-lived Session that builds and executes the statements. Single leaf changes
 * commit together with the dirty mark of their segment, so a later pass can find which hashes are
 * stale. A rebuild instead writes leaves in bulk without marks, with the segment index dropped,
 * and needs the index made again afterwards.
 */
#include "library/sync/hashtree/store.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "library/store/record_values.h"
#include "library/store/statement.h"
#include "library/sync/hashtree/schema.h"

namespace tuvel_library::hashtree::store {
namespace {

namespace s = schema;
using db::Blob;
using db::Connection;
using db::Statement;

// The time-out, 60000 ms or 60 s, comes first so that it is already in force when the journal
// switch needs a lock. It belongs to the connection and must be set on each one, whereas WAL mode
// is recorded in the file.
constexpr std::string_view kSettings = "PRAGMA busy_timeout = 60000;PRAGMA journal_mode = WAL;";

template <class T>
Result<T> lift(std::expected<T, db::SqlError>&& r) {
  if (!r) return std::unexpected(error::Error(std::move(r.error())));
  return std::move(*r);
}

// Drops the affected-row count, so a statement that changed no row still counts as success.
Result<void> lift_void(std::expected<std::int64_t, db::SqlError>&& r) {
  if (!r) return std::unexpected(error::Error(std::move(r.error())));
  return {};
}

// The order of the values fixes the bind positions that replace_leaves overwrites: 0 id, 1
// segment_id, 2 ts, 3 hash. Change both together.
Statement replace_leaf_stmt(const HashTreeLeaf& leaf) {
  return db::replace_into(s::hash_tree_leaves)
      .values({s::hash_tree_leaves.id.set(leaf.id),
               s::hash_tree_leaves.segment_id.set(leaf.segment_id),
               s::hash_tree_leaves.ts.set(leaf.ts), s::hash_tree_leaves.hash.set(leaf.hash)});
}

// Replaces each leaf with one statement whose values are swapped from row to row.
Result<void> replace_leaves(Connection& c, std::span<const HashTreeLeaf> leaves) {
  // Needed before front(), which is undefined on an empty span.
  if (leaves.empty()) return {};
  Statement stmt = replace_leaf_stmt(leaves.front());
  for (const HashTreeLeaf& leaf : leaves) {
    stmt.binds[0] = db::bind_as<db::Kind::Blob>(leaf.id);
    stmt.binds[1] = db::bind_as<db::Kind::Int32>(leaf.segment_id);
    stmt.binds[2] = db::bind_as<db::Kind::Timestamp>(leaf.ts);
    stmt.binds[3] = db::bind_as<db::Kind::Blob>(leaf.hash);
    // Stops at the first failure with the earlier leaves already executed; undoing them is left to
    // the transaction the callers open around this.
    if (auto r = c.execute(stmt); !r) return lift_void(std::move(r));
  }
  return {};
}

// The segment is the primary key, so marking one that is already dirty leaves a single row.
Statement mark_dirty_stmt(std::int32_t segment) {
  return db::replace_into(s::hash_tree_dirty).values({s::hash_tree_dirty.id.set(segment)});
}

}  // namespace

// An unknown id gives an empty optional, not an error.
Result<std::optional<HashTreeLeaf>> Session::load_leaf(std::string_view id) {
  const Statement stmt = db::select(s::hash_tree_leaves.all())
                             .from(s::hash_tree_leaves)
                             .where(s::hash_tree_leaves.id == id)
                             .limit(1);
  return lift(conn_.query_first(stmt, HashTreeLeaf::from_row));
}

Result<std::vector<HashTreeLeaf>> Session::load_segment_leaves(std::int32_t segment) {
  const Statement stmt = db::select(s::hash_tree_leaves.all())
                             .from(s::hash_tree_leaves)
                             .where(s::hash_tree_leaves.segment_id == segment)
                             .order_by(s::hash_tree_leaves.id.asc());
  return lift(conn_.query(stmt, HashTreeLeaf::from_row));
}

Result<std::vector<std::string>> Session::load_segment_hashes(std::int32_t segment) {
  const Statement stmt = db::select({s::hash_tree_leaves.hash})
                             .from(s::hash_tree_leaves)
                             .where(s::hash_tree_leaves.segment_id == segment)
                             .order_by(s::hash_tree_leaves.id.asc());
  return lift(conn_.query(stmt, [](db::Row& r) { return r.next<Blob>().bytes; }));
}

// The rows come in no promised order; a caller places each hash by its node_id.
Result<std::vector<HashTreeNode>> Session::load_bucket_nodes(std::int32_t level,
                                                             std::int32_t bucket) {
  const Statement stmt =
      db::select(s::hash_tree_nodes.all())
          .from(s::hash_tree_nodes)
          .where(s::hash_tree_nodes.level == level && s::hash_tree_nodes.bucket == bucket);
  return lift(conn_.query(stmt, HashTreeNode::from_row));
}

Result<std::vector<HashTreeDirtySegment>> Session::load_dirty_segments() {
  const Statement stmt = db::select(s::hash_tree_dirty.all()).from(s::hash_tree_dirty);
  return lift(conn_.query(stmt, HashTreeDirtySegment::from_row));
}

Result<std::uint64_t> Session::clear_dirty_segments() {
  auto r = conn_.execute(db::delete_from(s::hash_tree_dirty));
  if (!r) return std::unexpected(error::Error(std::move(r.error())));
  return static_cast<std::uint64_t>(*r);
}

// Splits the list so that no statement binds too many values, and adds up the rows each chunk
// removed: chunks that delete 900 and 100 marks return 1000. A segment without a mark adds
// nothing.
Result<std::uint64_t> Session::delete_dirty_segments(std::span<const std::int32_t> segments) {
  std::uint64_t deleted = 0;
  auto r = conn_.for_each_chunk(
      segments, 0, [&](std::span<const std::int32_t> chunk) -> std::expected<void, db::SqlError> {
        auto n = conn_.execute(
            db::delete_from(s::hash_tree_dirty).where(db::in_list(s::hash_tree_dirty.id, chunk)));
        if (!n) return std::unexpected(std::move(n.error()));
        deleted += static_cast<std::uint64_t>(*n);
        return {};
      });
  if (!r) return std::unexpected(error::Error(std::move(r.error())));
  return deleted;
}

Result<void> Session::replace_node(const HashTreeNode& node) {
  return lift_void(conn_.execute(db::replace_into(s::hash_tree_nodes)
                                     .values({s::hash_tree_nodes.level.set(node.level),
                                              s::hash_tree_nodes.bucket.set(node.bucket),
                                              s::hash_tree_nodes.node_id.set(node.node_id),
                                              s::hash_tree_nodes.hash.set(node.hash)})));
}

// Only the presence of a row matters, so the reader ignores its content and an empty table yields
// false.
Result<bool> Session::is_built() {
  auto row =
      conn_.query_first(db::select(s::hash_tree_built.all()).from(s::hash_tree_built).limit(1),
                        [](db::Row&) { return true; });
  if (!row) return std::unexpected(error::Error(std::move(row.error())));
  return row->has_value();
}

// The fixed key 1 keeps the table at one row however often a rebuild completes.
Result<void> Session::mark_built() {
  return lift_void(
      conn_.execute(db::replace_into(s::hash_tree_built).values({s::hash_tree_built.id.set(1)})));
}

// Leaf and mark must commit together: a leaf stored without its mark would leave the node hashes
// above it stale with nothing to show it.
Result<void> Session::put_leaf(const HashTreeLeaf& leaf) {
  if (auto r = conn_.execute(replace_leaf_stmt(leaf)); !r) return lift_void(std::move(r));
  return lift_void(conn_.execute(mark_dirty_stmt(leaf.segment_id)));
}

// The segment comes from the caller because the row is not looked up. It is marked even when no
// leaf matched the id, which costs at most a needless rehash.
Result<void> Session::drop_leaf(std::string_view id, std::int32_t segment) {
  auto r = conn_.execute(db::delete_from(s::hash_tree_leaves).where(s::hash_tree_leaves.id == id));
  if (!r) return lift_void(std::move(r));
  return lift_void(conn_.execute(mark_dirty_stmt(segment)));
}

// Opens its own transaction; code already inside one uses put_leaf.
Result<void> Session::write_leaf(const HashTreeLeaf& leaf) {
  return conn_.immediate_transaction([&](Connection&) { return put_leaf(leaf); });
}

Result<void> Session::delete_leaf(std::string_view id, std::int32_t segment) {
  return conn_.immediate_transaction([&](Connection&) { return drop_leaf(id, segment); });
}

// Sets no dirty marks, unlike write_leaf, so the caller has to see to the hashes of the touched
// segments.
Result<void> Session::write_leaves(std::span<const HashTreeLeaf> leaves) {
  return conn_.immediate_transaction(
      [&](Connection& c) -> Result<void> { return replace_leaves(c, leaves); });
}

// Must be called outside a transaction, since SQLite refuses to change the synchronous level
// within one. In WAL mode NORMAL skips the sync at commit, so a power cut can lose the latest
// commits but does not corrupt the file.
Result<void> Session::immediate_unsynced(const std::function<Result<void>(Session&)>& body) {
  auto level = conn_.query_first(db::raw_sql("PRAGMA synchronous"),
                                 [](db::Row& r) { return r.next<std::int64_t>(); });
  if (!level) return std::unexpected(error::Error(std::move(level.error())));
  if (auto r = conn_.batch("PRAGMA synchronous = NORMAL;"); !r) {
    return std::unexpected(error::Error(std::move(r.error())));
  }
  // The result is held back instead of returned at once, so that the old level is restored after a
  // failure too. The fallback 2 is SQLite's FULL.
  auto written = immediate(body);
  // Every later write waits for the disk again, whatever became of this one.
  auto restored = conn_.batch(fmt::format("PRAGMA synchronous = {};", level->value_or(2)));
  // The body's error takes precedence. An error from the restore alone is reported after the
  // body's transaction has already committed.
  if (!written) return written;
  if (!restored) return std::unexpected(error::Error(std::move(restored.error())));
  return {};
}

Result<void> Session::write_rebuild_leaves(std::span<const HashTreeLeaf> leaves, bool first) {
  return immediate_unsynced([&](Session& session) -> Result<void> {
    Connection& c = session.connection();
    // Dropped in the same transaction as the first leaves, so a failed batch brings the index back
    // as well.
    if (first) {
      if (auto r = c.batch(s::kDropSegmentIndex); !r) {
        return std::unexpected(error::Error(std::move(r.error())));
      }
    }
    return replace_leaves(c, leaves);
  });
}

Result<void> Session::ensure_segment_index() {
  // Making the index sorts every leaf. With the main database's page cache the sort stays in
  // memory; with the file's own 2 MiB it spills runs to temporary files and merges them again.
  auto level = conn_.query_first(db::raw_sql("PRAGMA cache_size"),
                                 [](db::Row& r) { return r.next<std::int64_t>(); });
  if (!level) return std::unexpected(error::Error(std::move(level.error())));
  if (auto r = conn_.batch(db::kPageCacheSettings); !r) {
    return std::unexpected(error::Error(std::move(r.error())));
  }
  // Does nothing when the index exists. The result is checked only after the cache size is
  // restored; the fallback of -2000 means 2000 KiB, as SQLite reads a negative size as KiB rather
  // than pages.
  auto made = conn_.batch(s::kCreateSegmentIndex);
  // The pages the sort took are given back, whatever became of it.
  auto restored = conn_.batch(fmt::format("PRAGMA cache_size = {};", level->value_or(-2000)));
  if (!made) return std::unexpected(error::Error(std::move(made.error())));
  if (!restored) return std::unexpected(error::Error(std::move(restored.error())));
  return {};
}

// One transaction for all four tables, so no reader can find the built mark standing over an
// emptied tree. Tables and segment index themselves stay.
Result<void> Session::clear() {
  return conn_.immediate_transaction([&](Connection& c) -> Result<void> {
    if (auto r = c.execute(db::delete_from(s::hash_tree_nodes)); !r) return lift_void(std::move(r));
    if (auto r = c.execute(db::delete_from(s::hash_tree_leaves)); !r) {
      return lift_void(std::move(r));
    }
    if (auto r = c.execute(db::delete_from(s::hash_tree_dirty)); !r) {
      return lift_void(std::move(r));
    }
    return lift_void(c.execute(db::delete_from(s::hash_tree_built)));
  });
}

Result<db::Connection> HashTreeStore::connect(const std::string& path) {
  // An in-memory database has no folder to create. The error_code overloads report failure without
  // throwing, and a failed existence check counts as missing, so creating the folder is still
  // tried.
  if (path != ":memory:") {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // A failure here shows as the connection's own error just below.
      std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    }
  }
  auto conn = Connection::open(path);
  if (!conn) return std::unexpected(error::Error(std::move(conn.error())));
  if (auto r = conn->batch(kSettings); !r)
    return std::unexpected(error::Error(std::move(r.error())));
  return std::move(*conn);
}

// The version is read under the write lock, so of two processes opening the same file the second
// sees what the first finished. A new file reports 0: 0 < 1 drops an index that is not there,
// creates tables and index, then stores 1. A file at 1 skips the drop and gains only what it
// lacks.
Result<void> HashTreeStore::create_tables(db::Connection& conn) {
  return conn.immediate_transaction([](Connection& c) -> Result<void> {
    auto version = c.query_first(db::raw_sql("PRAGMA user_version"),
                                 [](db::Row& r) { return r.next<std::int64_t>(); });
    if (!version) return std::unexpected(error::Error(std::move(version.error())));
    if (version->value_or(0) < s::kLayoutVersion) {
      if (auto r = c.batch(s::kDropSegmentIndex); !r) {
        return std::unexpected(error::Error(std::move(r.error())));
      }
    }
    if (auto r = c.batch(s::kCreateScript); !r) {
      return std::unexpected(error::Error(std::move(r.error())));
    }
    if (auto r = c.batch(s::kCreateSegmentIndex); !r) {
      return std::unexpected(error::Error(std::move(r.error())));
    }
    if (version->value_or(0) < s::kLayoutVersion) {
      auto r = c.batch(fmt::format("PRAGMA user_version = {};", s::kLayoutVersion));
      if (!r) return std::unexpected(error::Error(std::move(r.error())));
    }
    return {};
  });
}

Result<HashTreeStore> HashTreeStore::open(const std::string& path) {
  auto conn = connect(path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  // Runs without the mutex, because nothing else can reach the connection until it is wrapped in
  // the shared Impl.
  if (auto r = create_tables(*conn); !r) return std::unexpected(std::move(r.error()));
  return HashTreeStore(std::make_shared<Impl>(std::move(*conn)));
}

// Takes the store's mutex for the one call. That mutex is not recursive, so a with_session body
// must use its Session and not call back into the store, which would deadlock. Inside the lambda,
// s is the session and hides the schema alias.
Result<std::optional<HashTreeLeaf>> HashTreeStore::load_leaf(std::string_view id) const {
  return with_session([&](Session& s) { return s.load_leaf(id); });
}

Result<std::vector<HashTreeLeaf>> HashTreeStore::load_segment_leaves(std::int32_t segment) const {
  return with_session([&](Session& s) { return s.load_segment_leaves(segment); });
}

Result<std::uint64_t> HashTreeStore::clear_dirty_segments() const {
  return with_session([](Session& s) { return s.clear_dirty_segments(); });
}

}  // namespace tuvel_library::hashtree::store
