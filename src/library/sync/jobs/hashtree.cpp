/*
 * Wraps the synchronizer's hash tree operations as jobs, turning their results into job outcomes,
 * and sends the server batches of leaf ids to repair, taken from the id cache. Rebuild and repair
 * give way to a running sync: the first asks for a retry after a set time, the second is deferred.
 */
#include "library/sync/jobs/hashtree.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "library/sync/leaf_id.h"
#include "library/util/duration_text.h"
#include "library/util/hex.h"

namespace tuvel_library::jobs::hashtree {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::hashtree";

JobResult done_or(std::expected<void, error::Error>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace

JobResult hashtree_insert(TreeJobContext& ctx, job::RemoteId remote_id) {
  return done_or(ctx.synchronizer().insert(remote_id));
}

JobResult hashtree_delete(TreeJobContext& ctx, job::RemoteId remote_id) {
  return done_or(ctx.synchronizer().delete_object(remote_id));
}

JobResult hashtree_remove(TreeJobContext& ctx, job::RemoteId remote_id) {
  return done_or(ctx.synchronizer().remove(remote_id));
}

JobResult hashtree_update(TreeJobContext& ctx) { return done_or(ctx.synchronizer().update()); }

JobResult hashtree_rebuild(TreeJobContext& ctx) {
  if (ctx.is_syncing()) {
    LOG_INFO("Syncing now, abort hashtree rebuilding");
    return JobOutcome{JobOutcome::Retry{kRebuildRetrySecs}};
  }
  LOG_INFO("Rebuilding hashtree ...");
  const auto start = std::chrono::steady_clock::now();
  if (auto r = ctx.synchronizer().rebuild(); !r) return std::unexpected(std::move(r.error()));
  LOG_INFO("Finishing hashtree rebuilding: {}",
           util::duration_text(std::chrono::steady_clock::now() - start));
  return JobOutcome{JobOutcome::Done{}};
}

JobResult remote_hashtree_repair(TreeJobContext& ctx) {
  // Both checks come before the cache is read, because rows are deleted as they are processed and
  // would be lost without a connection to send them over.
  if (ctx.is_syncing()) return JobOutcome{JobOutcome::Deferred{}};
  const ServerChannel& ws = ctx.ws_client();
  if (!ws.is_connected()) return JobOutcome{JobOutcome::Deferred{}};
  const store::Database& db = ctx.db();
  auto rows = db.get_id_cache(kRepairCacheKey, kRepairBatch);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<std::string> leaves;
  leaves.reserve(rows->size());
  for (const models::IdCache& row : *rows) {
    // The range check also makes the cast to 16 bits below exact.
    if (row.obj_type < 0 || row.obj_type > 2) {
      // Never written by this system; dropping the row keeps it from blocking every later batch.
      LOG_WARN("Invalid id_cache type: {}", row.debug());
      if (auto d = db.delete_id_cache(row.cache_key, row.obj_id); !d) {
        return std::unexpected(std::move(d.error()));
      }
      continue;
    }
    std::string leaf =
        util::to_hex(sync::hash_id(static_cast<std::uint16_t>(row.obj_type), row.obj_id));
    if (auto d = db.delete_id_cache(row.cache_key, row.obj_id); !d) {
      return std::unexpected(std::move(d.error()));
    }
    leaves.push_back(std::move(leaf));
  }
  // Empty when the cache had no rows or only invalid ones; no message is sent then.
  if (!leaves.empty()) {
    ws::protocol::Message message{ws::protocol::Message::RepairHashTree{std::move(leaves)}};
    if (auto s = ws.send(std::move(message)); !s) return std::unexpected(std::move(s.error()));
  }
  // A full batch suggests that more rows wait, so another run is scheduled. The count is of rows
  // read and not of leaves sent: one invalid row in a full batch must not end the chain. If the
  // cache held exactly one batch, the next run finds nothing and stops.
  if (static_cast<std::int64_t>(rows->size()) == kRepairBatch) {
    if (auto s = ctx.schedule_repair(); !s) return std::unexpected(std::move(s.error()));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::hashtree
