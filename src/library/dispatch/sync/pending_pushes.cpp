/*
 * Gathers which pins, boards and collections have local changes that the service may not have yet,
 * so that callers can ask before they act on the service's version. load() builds the whole
 * picture from two sources, the unhandled change rows and the queued push tasks, and merges them
 * into one set of ids per kind. has() and deleted_at() then only look things up, choosing the set
 * through of(). The object is a snapshot: changes made after load() do not show in it.
 */
#include "library/dispatch/sync/pending_pushes.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include "base/log.h"
#include "library/dispatch/sync/remote_common.h"
#include "library/jobs/job.h"

namespace tuvel_library::jobs::sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::sync";

// Only tasks stored under these names are read. A push kind left out here would go unnoticed even
// if load() had a branch for it.
constexpr std::array<std::string_view, 11> kPushKinds = {
    "remote_create_pin",        "remote_update_pin",        "remote_move_pin",
    "remote_delete_pin",        "remote_create_board",      "remote_update_board",
    "remote_delete_board",      "remote_set_board_cover",   "remote_create_collection",
    "remote_update_collection", "remote_delete_collection",
};

}  // namespace

// One item can be noted twice, from its change row and from its task. The later time wins whatever
// the order: 10:00 and 10:05 give 10:05.
void PendingPushes::note_deletion(Ids& ids, std::int64_t service_id, models::Timestamp at) {
  auto [it, added] = ids.service.try_emplace(service_id, at);
  if (!added) it->second = std::max(it->second, at);
}

std::expected<PendingPushes, error::Error> PendingPushes::load(const store::Database& db) {
  // A change made here reaches the hash tree before its push is stored: the change-log job writes
  // the tree, then stores the push and deletes the change's row in one transaction. The rows are
  // read first, then the tasks: a change is then seen by one read or the other, whenever that
  // transaction commits.
  auto changes = db.get_unhandled_local_changes();
  if (!changes) return std::unexpected(std::move(changes.error()));
  auto tasks = db.get_tasks_named(kPushKinds);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  PendingPushes out;
  for (const store::Database::UnhandledChange& change : *changes) {
    // A table name other than "pins" or "boards" is counted as a collection.
    Ids& ids = change.table_name == "pins"     ? out.pins_
               : change.table_name == "boards" ? out.boards_
                                               : out.collections_;
    ids.local.insert(change.row_key);
    // The service id is present only for some rows; without it the change can be found by its
    // local id alone.
    if (change.deleted_remote_id) note_deletion(ids, *change.deleted_remote_id, change.created_at);
  }
  // Reads the row of a queued create: a missing row has nothing left to create.
  auto unsent = [&](const auto& row) -> std::expected<bool, error::Error> {
    // False also for a row that already has its service id, because the create has then been
    // carried out. A read error is passed on, not taken as false.
    if (!row) return std::unexpected(row.error());
    return *row && !(*row)->remote_id;
  };
  // The visitor below cannot return from load(), so it leaves its error here for the check after
  // the visit.
  std::optional<error::Error> failed;
  for (const models::Task& task : *tasks) {
    auto parsed = Job::from_json_text(task.data);
    // An unreadable task does not fail the load; the ids it names are missing from the result
    // unless another row or task brings them in.
    if (!parsed) {
      LOG_WARN("Ignoring unreadable task {}: {}", task.id, task.data);
      continue;
    }
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // Create tasks pass through two chains: this one looks at the row to see whether the
          // create is still open, the second records ids for each push kind.
          if constexpr (std::is_same_v<K, job::RemoteCreateBoard>) {
            auto free = unsent(db.get_board(k.board_id));
            if (!free) failed = std::move(free.error());
            // Once one open create has set the flag, later tasks cannot clear it. After a read
            // error value_or gives false, and the error ends the load below.
            out.boards_.creating |= free.value_or(false);
          } else if constexpr (std::is_same_v<K, job::RemoteCreatePin>) {
            auto free = unsent(db.get_pin(k.pin_id));
            if (!free) failed = std::move(free.error());
            if (free.value_or(false)) {
              // Looked up only for a pin that still has no service id; those with the mark present
              // are listed in sent_uploads_.
              auto sent = remote::CreateMark(db, "pin", k.pin_id).present();
              if (!sent) failed = std::move(sent.error());
              if (sent.value_or(false)) out.sent_uploads_.push_back(k.pin_id);
            }
          } else if constexpr (std::is_same_v<K, job::RemoteCreateCollection>) {
            auto free = unsent(db.get_collection(k.collection_id));
            if (!free) failed = std::move(free.error());
            out.collections_.creating |= free.value_or(false);
          }
          if constexpr (std::is_same_v<K, job::RemoteCreatePin> ||
                        std::is_same_v<K, job::RemoteUpdatePin> ||
                        std::is_same_v<K, job::RemoteMovePin>) {
            out.pins_.local.insert(k.pin_id);
          } else if constexpr (std::is_same_v<K, job::RemoteDeletePin>) {
            // This branch adds only the service id, whereas a board deletion below records the
            // local id as well.
            note_deletion(out.pins_, k.remote_id, task.created_at);
          } else if constexpr (std::is_same_v<K, job::RemoteCreateBoard> ||
                               std::is_same_v<K, job::RemoteUpdateBoard> ||
                               std::is_same_v<K, job::RemoteSetBoardCover>) {
            out.boards_.local.insert(k.board_id);
          } else if constexpr (std::is_same_v<K, job::RemoteDeleteBoard>) {
            out.boards_.local.insert(k.board_id);
            note_deletion(out.boards_, k.remote_id, task.created_at);
          } else if constexpr (std::is_same_v<K, job::RemoteCreateCollection> ||
                               std::is_same_v<K, job::RemoteUpdateCollection>) {
            out.collections_.local.insert(k.collection_id);
          } else if constexpr (std::is_same_v<K, job::RemoteDeleteCollection>) {
            note_deletion(out.collections_, k.remote_id, task.created_at);
          }
        },
        parsed->value);
    // Checked after each task, so the first task that fails ends the load and no partial result is
    // returned.
    if (failed) return std::unexpected(std::move(*failed));
  }
  return out;
}

// Pin leaves the switch and shares the final return, which also covers a value outside the enum.
const PendingPushes::Ids& PendingPushes::of(tuvel_library::sync::LeafKind kind) const {
  switch (kind) {
    case tuvel_library::sync::LeafKind::Board:
      return boards_;
    case tuvel_library::sync::LeafKind::Collection:
      return collections_;
    case tuvel_library::sync::LeafKind::Pin:
      break;
  }
  return pins_;
}

// Either id is enough. A queued update of local board 5, whose service id is 90, is recorded under
// 5 only: asking for 90 without a local id gives false, asking for 90 with 5 gives true.
bool PendingPushes::has(tuvel_library::sync::LeafKind kind, std::int64_t service_id,
                        std::optional<std::int64_t> local_id) const {
  const Ids& ids = of(kind);
  return ids.service.contains(service_id) || (local_id && ids.local.contains(*local_id));
}

// Gives the latest noted time, or none when no deletion is pending, which includes items that were
// only created or edited.
std::optional<models::Timestamp> PendingPushes::deleted_at(tuvel_library::sync::LeafKind kind,
                                                           std::int64_t service_id) const {
  const Ids& ids = of(kind);
  const auto it = ids.service.find(service_id);
  if (it == ids.service.end()) return std::nullopt;
  return it->second;
}

}  // namespace tuvel_library::jobs::sync
