/*
 * Runs tree operations on the context's synchronizer and turns their results into job outcomes: an
 * error passes through, success is Done. Rebuild and repair first check for a running sync and
 * step aside, the one as Retry with a delay, the other as Deferred. Repair does not touch the
 * synchronizer: it reads a batch from the id cache, hashes the valid rows to leaf ids, deletes the
 * rows, sends the leaves as one message and, after a full batch, schedules the next run.
 */
#include "library/jobs/hashtree.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text/duration_debug.h"
#include "library/util/hex.h"

namespace tuvel_library::jobs::hashtree {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::hashtree";

Result done_or(std::expected<void, error::Error>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Outcome{Outcome::Done{}};
}

}  // namespace

Result hashtree_insert(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id) {
  return done_or(ctx.synchronizer().insert(kind, remote_id));
}

Result hashtree_delete(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id) {
  return done_or(ctx.synchronizer().delete_object(kind, remote_id));
}

Result hashtree_remove(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id) {
  return done_or(ctx.synchronizer().remove(kind, remote_id));
}

Result hashtree_update(const TreeJobContext& ctx) { return done_or(ctx.synchronizer().update()); }

Result hashtree_rebuild(const TreeJobContext& ctx) {
  if (ctx.is_syncing()) {
    LOG_INFO("Syncing now, abort hashtree rebuilding");
    return Outcome{Outcome::Retry{kRebuildRetrySecs}};
  }
  LOG_INFO("Rebuilding hashtree ...");
  const auto start = std::chrono::steady_clock::now();
  if (auto r = ctx.synchronizer().rebuild(); !r) return std::unexpected(std::move(r.error()));
  LOG_INFO("Finishing hashtree rebuilding: {}",
           tuvel_base::duration_debug(std::chrono::steady_clock::now() - start));
  return Outcome{Outcome::Done{}};
}

Result remote_hashtree_repair(const TreeJobContext& ctx) {
  if (ctx.is_syncing()) return Outcome{Outcome::Deferred{}};
  const ServerChannel& ws = ctx.ws_client();
  // Checked before the rows are read, because they are deleted before the send: a run without a
  // connection must leave them in place.
  if (!ws.is_connected()) return Outcome{Outcome::Deferred{}};
  const store::Database& db = ctx.db();
  auto rows = db.get_id_cache(kRepairCacheKey, kRepairBatch);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> leaves;
  leaves.reserve(rows->size());
  for (const models::IdCache& row : *rows) {
    // Must come before the cast below, where a type of -1 would turn into 65535 and be hashed as
    // that.
    if (row.obj_type < 0 || row.obj_type > 2) {
      // Never written by this system; dropping the row keeps it from blocking every later batch.
      LOG_WARN("Invalid id_cache type: {}", row.debug());
      if (auto d = db.delete_id_cache(row.cache_key, row.obj_id); !d) {
        return std::unexpected(std::move(d.error()));
      }
      continue;
    }
    std::string leaf = util::to_hex(sync::hash_id(static_cast<std::uint16_t>(row.obj_type), row.obj_id));
    if (auto d = db.delete_id_cache(row.cache_key, row.obj_id); !d) {
      return std::unexpected(std::move(d.error()));
    }
    leaves.push_back(std::move(leaf));
  }
  if (!leaves.empty()) {
    ws::protocol::Message message{ws::protocol::Message::RepairHashTree{std::move(leaves)}};
    if (auto s = ws.send(std::move(message)); !s) return std::unexpected(std::move(s.error()));
  }
  // Counts the rows read, not the leaves sent: 100 rows with 3 invalid ones send 97 leaves and
  // still schedule a run, since more may be waiting. A batch of 40 ends the chain.
  if (static_cast<std::int64_t>(rows->size()) == kRepairBatch) {
    if (auto s = ctx.schedule_repair(); !s) return std::unexpected(std::move(s.error()));
  }
  return Outcome{Outcome::Done{}};
}

}  // namespace tuvel_library::jobs::hashtree
