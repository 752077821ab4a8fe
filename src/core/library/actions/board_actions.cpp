// Creating, deleting, reordering and editing boards and collections.

#include "core/library/actions/board_actions.h"

#include <string>

#include "base/log.h"
#include "core/event_context.h"
#include "core/library/sync.h"
#include "library/library.h"
#include "library/state/change.h"
#include "library/state/paths.h"

namespace tuvel_core::library::actions {

namespace state_paths = tuvel_library::state_paths;

namespace {

using tuvel_library::Change;

// Bounds the ids one poll takes from a queue before it returns Continue, so a long list is spread
// over several polls. The two delete actions and EditAction share it.
constexpr int kEditsPerStep = 5;

// The id is written as a JSON string, not a number: 42 becomes "42". Going through ctx.swap also
// requests the sync turn that carries it to the front end.
void assoc_id(EventContext& ctx, std::string path, std::int64_t id) {
  ctx.swap(Change{Change::Assoc{std::move(path), json::Value(std::to_string(id))}});
}

}  // namespace

// Finishes in one poll whatever happens: a failure puts its text in the action's entry and is not
// retried, and the new id is published only on success.
ActionStep CreateBoardAction::poll(EventContext& ctx, ActionId id) {
  auto& lib = ctx.lib();
  auto board = lib.create_board(title, description, is_private, category_id, collection_id);
  if (!board) {
    error(ctx, id, board.error().text());
  } else {
    assoc_id(ctx, std::string(state_paths::kUnnamedBoard), board->id);
    // The collection that holds the new board is shown open; a failure there changes nothing.
    if (collection_id) (void)lib.update_collection_state(*collection_id, true);
  }
  // Runs after success and failure alike, so a failed creation also reports 1 of 1.
  update_progress(ctx, id, 1, 1, true);
  return ActionStep::Done;
}

// Same shape as CreateBoardAction, with no follow-up on the library after the id is published.
ActionStep CreateCollectionAction::poll(EventContext& ctx, ActionId id) {
  auto collection = ctx.lib().create_collection(title, description);
  if (!collection) {
    error(ctx, id, collection.error().text());
  } else {
    assoc_id(ctx, std::string(state_paths::kUnnamedCollection), collection->id);
  }
  update_progress(ctx, id, 1, 1, true);
  return ActionStep::Done;
}

// Only an empty queue ends the action. With 7 boards the first poll takes 5 and continues, and the
// second takes 2, finds the queue empty and finishes; with exactly 5, a second poll is still
// needed to finish.
ActionStep DeleteBoardAction::poll(EventContext& ctx, ActionId id) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::delete_board";
  for (int i = 0; i < kEditsPerStep; ++i) {
    if (queue.empty()) {
      // Reports total for both numbers, so an action that starts with an empty queue completes on
      // its first poll.
      update_progress(ctx, id, total, total, false);
      return ActionStep::Done;
    }
    const std::int64_t board = queue.front();
    // Removed before the attempt, so a board that cannot be deleted is logged once and passed over
    // instead of blocking the queue.
    queue.pop_front();
    if (auto deleted = ctx.lib().delete_board(board, keep_pins); !deleted) {
      LOG_ERROR("Error delete board: {}", deleted.error().debug());
    }
    // Counts attempts, failed ones included; otherwise progress would stall below total.
    ++done;
    update_progress(ctx, id, total, done, false);
  }
  return ActionStep::Continue;
}

// Works through its queue like DeleteBoardAction but reports once per full batch: 7 collections
// give 5 of 7, then 7 of 7 from the closing branch.
ActionStep DeleteCollectionAction::poll(EventContext& ctx, ActionId id) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::delete_collection";
  for (int i = 0; i < kEditsPerStep; ++i) {
    if (queue.empty()) {
      // The collections are rewritten once, after the last deletion and before the final progress,
      // not after each id.
      sync::sync_collections(ctx);
      update_progress(ctx, id, total, total, true);
      return ActionStep::Done;
    }
    const std::int64_t collection = queue.front();
    queue.pop_front();
    if (auto deleted = ctx.lib().delete_collection(collection); !deleted) {
      LOG_ERROR("Error delete collection: {}", deleted.error().debug());
    }
    ++done;
  }
  update_progress(ctx, id, total, done, false);
  return ActionStep::Continue;
}

// Leaves the ActionId unused, so a failure shows only in the log and not in the action's entry.
ActionStep MoveBoardAction::poll(EventContext& ctx, ActionId) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::move_board";
  if (auto moved = ctx.lib().move_boards(board_ids, collection_id, at, before); moved) {
    // Only queued here, so the pages refresh on a later turn, after this poll has returned.
    ctx.schedule_refresh();
  } else {
    LOG_ERROR("Error update board collection: {}", moved.error().debug());
  }
  return ActionStep::Done;
}

ActionStep MoveCollectionAction::poll(EventContext& ctx, ActionId) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::move_collection";
  if (auto moved = ctx.lib().move_collection(collection_id, at, before); moved) {
    // Rewritten only when the move worked; after a failure the published collections stay as they
    // were.
    sync::sync_collections(ctx);
  } else {
    LOG_ERROR("Error update collection position: {}", moved.error().debug());
  }
  return ActionStep::Done;
}

ActionStep SetBoardCoverAction::poll(EventContext& ctx, ActionId) {
  constexpr std::string_view kLogTarget = "tuvel_core::library::actions::set_board_cover";
  if (auto set = ctx.lib().set_board_cover(board_id, pin_id); !set) {
    LOG_ERROR("Failed to set board cover: {}", set.error().debug());
  }
  return ActionStep::Done;
}

// Holds the batching for all per-id edits, while the subclass supplies edit for one id and end for
// the close. The result of edit is ignored, so one failing id does not stop the rest.
ActionStep EditAction::poll(EventContext& ctx, ActionId) {
  for (int i = 0; i < kEditsPerStep; ++i) {
    if (queue.empty()) {
      // Reached once the queue is found empty, even when no ids were given or every edit failed.
      end(ctx);
      return ActionStep::Done;
    }
    const std::int64_t next = queue.front();
    queue.pop_front();
    (void)edit(ctx, next);
  }
  return ActionStep::Continue;
}

namespace {

// What each edit calls and logs.
template <EditKind K>
struct Edit;

// Produces one Edit specialization per kind. `call` is pasted in as the name of a Library member,
// while `module` and `text` join neighbouring literals and so must be string literals themselves.
// run is a template on the value type, so the same macro serves string and bool edits.
#define TUVEL_EDIT(kind, module, call, text, rewrites)                                      \
  template <>                                                                               \
  struct Edit<EditKind::kind> {                                                             \
    static constexpr std::string_view kLogTarget = "tuvel_core::library::actions::" module; \
    static constexpr bool kRewritesCollections = rewrites;                                  \
    template <class V>                                                                      \
    static bool run(tuvel_library::Library& lib, std::int64_t id, const V& value) {         \
      auto r = lib.call(id, value);                                                         \
      if (!r) LOG_ERROR(text "{}", r.error().debug());                                      \
      return r.has_value();                                                                 \
    }                                                                                       \
  };

// The last argument decides whether UpdateAction::end rewrites the collections: true for a
// collection's title and state, false for its description and for the board edits.
TUVEL_EDIT(BoardTitle, "update_board_title", update_board_title,
           "Error update board title: ", false)
TUVEL_EDIT(BoardDescription, "update_board_description", update_board_description,
           "Error update board description: ", false)
TUVEL_EDIT(BoardPrivacy, "update_board_privacy", update_board_privacy,
           "Error update board privacy: ", false)
TUVEL_EDIT(BoardFetchMaster, "update_board_fetch_master", update_board_fetch_master,
           "Error update board fetch_master: ", false)
TUVEL_EDIT(CollectionTitle, "update_collection_title", update_collection_title,
           "Error update collection title: ", true)
TUVEL_EDIT(CollectionDescription, "update_collection_description", update_collection_description,
           "Error update collection description: ", false)
TUVEL_EDIT(CollectionState, "update_collection_state", update_collection_state,
           "Error update collection state: ", true)

#undef TUVEL_EDIT

}  // namespace

// K selects the Library call at compile time. Edit has no general definition, so a kind without a
// TUVEL_EDIT entry fails to compile when instantiated.
template <EditKind K, class V>
bool UpdateAction<K, V>::edit(EventContext& ctx, std::int64_t id) {
  return Edit<K>::run(ctx.lib(), id, value);
}

template <EditKind K, class V>
void UpdateAction<K, V>::end(EventContext& ctx) {
  // Settled at compile time, leaving an empty body for the other kinds. Renaming 12 collections
  // therefore costs one rewrite after the last id, not 12.
  if constexpr (Edit<K>::kRewritesCollections) sync::sync_collections(ctx);
}

// These match the extern template declarations in the header. The bodies of edit and end are
// visible only here, so a new kind needs its TUVEL_EDIT entry, a line here and one in the header;
// without the line here, code that uses it would not link.
template struct UpdateAction<EditKind::BoardTitle, std::string>;
template struct UpdateAction<EditKind::BoardDescription, std::string>;
template struct UpdateAction<EditKind::BoardPrivacy, bool>;
template struct UpdateAction<EditKind::BoardFetchMaster, bool>;
template struct UpdateAction<EditKind::CollectionTitle, std::string>;
template struct UpdateAction<EditKind::CollectionDescription, std::string>;
template struct UpdateAction<EditKind::CollectionState, bool>;

}  // namespace tuvel_core::library::actions
