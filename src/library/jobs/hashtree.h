#pragma once

// The hash-tree jobs: insert, delete and remove one object's leaf, update the tree, rebuild it,
// and ask the sync server to repair the leaves that the last sync found missing on the service.
//
// They reach what they need through `TreeJobContext`, the part of a job's run-time handle that
// they use; a handle that lacks the synchronizer, the database or the websocket client fails
// fatally in its accessor, as for every job.

#include <chrono>
#include <cstdint>
#include <expected>
#include <variant>

#include "library/store/database.h"
#include "library/store/error.h"
#include "library/sync/leaf_id.h"
#include "library/sync/synchronizer.h"
#include "library/sync/ws/protocol.h"

namespace tuvel_library::jobs::hashtree {

// The sending side of the websocket channel to the sync server.
class ServerChannel {
 public:
  virtual ~ServerChannel() = default;
  virtual bool is_connected() const = 0;
  // Queues the message for the channel's send loop.
  virtual std::expected<void, error::Error> send(ws::protocol::Message message) const = 0;
};

class TreeJobContext {
 public:
  virtual ~TreeJobContext() = default;
  // "Synchronizer is not initialized" when missing.
  virtual const sync::Synchronizer& synchronizer() const = 0;
  // "Database is not initialized" when missing.
  virtual const store::Database& db() const = 0;
  // "WebSocket Client is not initialized" when missing.
  virtual const ServerChannel& ws_client() const = 0;
  // A sync runs now.
  virtual bool is_syncing() const = 0;
  // Schedules the next remote_hash_tree_repair (no delay, priority 3, not long, cascade on)
  // through the once-only rule; nothing when follow-up jobs are not allowed.
  virtual std::expected<void, error::Error> schedule_repair() const = 0;
};

// What a job run ends with when it does not fail.
struct Outcome {
  struct Done {
    bool operator==(const Done&) const = default;
  };
  struct Retry {
    std::uint64_t secs;
    bool operator==(const Retry&) const = default;
  };
  // The task stays and runs on a later pass.
  struct Deferred {
    bool operator==(const Deferred&) const = default;
  };
  std::variant<Done, Retry, Deferred> value;
  bool operator==(const Outcome&) const = default;
};

using Result = std::expected<Outcome, error::Error>;

// The most id-cache rows one repair run sends.
inline constexpr std::int64_t kRepairBatch = 100;
// The id-cache list of the objects due for a repair on the server.
inline constexpr std::int16_t kRepairCacheKey = 1;
inline constexpr std::uint64_t kRebuildRetrySecs = 30;

Result hashtree_insert(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id);
Result hashtree_delete(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id);
Result hashtree_remove(const TreeJobContext& ctx, sync::LeafKind kind, std::int64_t remote_id);
Result hashtree_update(const TreeJobContext& ctx);
// Retried after 30 s while a sync runs.
Result hashtree_rebuild(const TreeJobContext& ctx);
// Sends up to 100 noted leaf ids to the server in one repair_hash_tree message, deleting their
// rows first; deferred while a sync runs or the websocket is down.
Result remote_hashtree_repair(const TreeJobContext& ctx);

}  // namespace tuvel_library::jobs::hashtree
