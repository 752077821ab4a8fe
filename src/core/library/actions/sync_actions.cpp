// The sync action, which follows its task, and the starters of library-wide jobs.

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/actions/job_actions.h"
#include "library/library.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::library::actions {

namespace {

constexpr std::string_view kSyncingPath = tuvel_library::state_paths::kSyncing;

using tuvel_library::Change;

}  // namespace

// While task is unset a poll schedules the sync and publishes its id; later polls read that task's
// row until it is done, failed or gone.
ActionStep SyncAction::poll(EventContext& ctx, ActionId) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::sync";
  auto& lib = ctx.lib();
  if (!task) {
    auto scheduled = lib.sync();
    if (!scheduled) {
      LOG_ERROR("Failed to schedule sync task: {}", scheduled.error().text());
      return ActionStep::Done;
    }
    // No error but no task either: the action ends before it has written the syncing path, so
    // nothing needs removing.
    if (!*scheduled) return ActionStep::Done;
    task = **scheduled;
    json::Object value;
    value.emplace_back("task_id", *task);
    ctx.swap(Change{Change::Assoc{std::string(kSyncingPath), std::move(value)}});
    return ActionStep::Wait;
  }
  auto row = lib.get_task(*task);
  // A failed read says nothing about the task itself, so the entry stays and the next poll tries
  // again.
  if (!row) {
    LOG_ERROR("Failed to get task: {}", row.error().text());
    return ActionStep::Wait;
  }
  // The runner deletes the row of a task that ended well.
  if (!*row || (*row)->is_done()) {
    ctx.swap(Change{Change::Dissoc{std::string(kSyncingPath)}});
    return ActionStep::Done;
  }
  if ((*row)->is_failed()) {
    // A failed task shows as false before the entry goes, while a good end is the removal alone.
    // In the other order the false would stay behind.
    ctx.swap(Change{Change::Assoc{std::string(kSyncingPath), json::Value(false)}});
    ctx.swap(Change{Change::Dissoc{std::string(kSyncingPath)}});
    return ActionStep::Done;
  }
  // Queued or running: nothing changed, nothing is written.
  return ActionStep::Wait;
}

// The last branch takes whatever kind the others do not name, so a new kind without its own branch
// would rebuild the hash tree.
template <StartKind K>
ActionStep StartAction<K>::poll(EventContext& ctx, ActionId) {
  auto& lib = ctx.lib();
  if constexpr (K == StartKind::InitialSync) {
    lib.initial_sync();
  } else if constexpr (K == StartKind::InitialFetchThumbs) {
    lib.refetch_thumbs();
  } else if constexpr (K == StartKind::RebuildIndex) {
    lib.rebuild_index();
  } else {
    lib.rebuild_hashtree();
  }
  return ActionStep::Done;
}

// The body of poll is in this file, so other files link against these instantiations; a new kind
// needs its own line here.
template struct StartAction<StartKind::InitialSync>;
template struct StartAction<StartKind::InitialFetchThumbs>;
template struct StartAction<StartKind::RebuildIndex>;
template struct StartAction<StartKind::RebuildHashtree>;

}  // namespace tuvel_core::library::actions
