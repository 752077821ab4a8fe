#pragma once

// The hash-tree jobs: insert, delete and remove one object's leaf, update the tree, rebuild it,
// and ask the sync server to repair the leaves that the last sync found missing on the service.
//
// They take `TreeJobContext`, the part of the library's full run-time handle that they use, so
// that the dispatch table can hand them the handle like any job function:
//
//   on<job::HashTreeInsert, &hashtree::hashtree_insert>(),
//
// A handle that lacks the synchronizer, the database or the websocket client fails fatally in its
// accessor, as for every job.

#include <cstdint>
#include <expected>

#include "library/error/error.h"
#include "library/jobs/job_context.h"
#include "library/jobs/job_outcome.h"
#include "library/jobs/remote_id.h"
#include "library/protocol/ws_messages.h"
#include "library/sync/synchronizer.h"

namespace tuvel_library::jobs::hashtree {

// The sending side of the websocket channel to the sync server.
class ServerChannel {
 public:
  virtual ~ServerChannel() = default;
  virtual bool is_connected() const = 0;
  // Queues the message for the channel's send loop.
  virtual std::expected<void, error::Error> send(ws::protocol::Message message) const = 0;
};

class TreeJobContext : public JobContext {
 public:
  using JobContext::JobContext;

  // "Synchronizer is not initialized" when missing.
  virtual const tuvel_library::sync::Synchronizer& synchronizer() const = 0;
  // "WebSocket Client is not initialized" when missing.
  virtual const ServerChannel& ws_client() const = 0;
  // A sync runs now.
  virtual bool is_syncing() const = 0;
  // Schedules the next remote_hash_tree_repair (no delay, priority 3, not long, cascade on)
  // through the once-only rule; nothing when follow-up jobs are not allowed.
  virtual std::expected<void, error::Error> schedule_repair() const = 0;
};

// The most id-cache rows one repair run sends.
inline constexpr std::int64_t kRepairBatch = 100;
// The id-cache list of the objects due for a repair on the server.
inline constexpr std::int16_t kRepairCacheKey = 1;
inline constexpr std::uint64_t kRebuildRetrySecs = 30;

JobResult hashtree_insert(TreeJobContext& ctx, job::RemoteId remote_id);
JobResult hashtree_delete(TreeJobContext& ctx, job::RemoteId remote_id);
JobResult hashtree_remove(TreeJobContext& ctx, job::RemoteId remote_id);
JobResult hashtree_update(TreeJobContext& ctx);
// Retried after 30 s while a sync runs.
JobResult hashtree_rebuild(TreeJobContext& ctx);
// Sends up to 100 noted leaf ids to the server in one repair_hash_tree message, deleting their
// rows first; deferred while a sync runs or the websocket is down.
JobResult remote_hashtree_repair(TreeJobContext& ctx);

}  // namespace tuvel_library::jobs::hashtree
