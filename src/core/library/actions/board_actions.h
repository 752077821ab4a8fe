#pragma once

// The actions that create, delete, merge, reorder and edit boards and collections. Each changes
// the library only through `Library` operations (which queue the change-log job); besides its
// own entry an action writes "/unnamed/board", "/unnamed/collection" or the whole
// "/collections" branch where it says so. None pauses.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/router/action.h"

namespace tuvel_core::library::actions {

using Ids = std::vector<std::int64_t>;
using IdQueue = std::deque<std::int64_t>;

// One step: the board, "/unnamed/board", its collection shown expanded; progress 1 of 1.
struct CreateBoardAction final : Action {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> category_id;
  std::optional<std::int64_t> collection_id;
  bool is_private = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

struct CreateCollectionAction final : Action {
  std::string title;
  std::string description;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// Five boards per step, progress after each.
struct DeleteBoardAction final : Action {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  IdQueue queue;
  bool keep_pins = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// Five collections per step, progress after each full step; "/collections" at the end.
struct DeleteCollectionAction final : Action {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  IdQueue queue;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// Moves every pin of `boards` to the target, then deletes those boards (keeping pins whose move
// failed), with sync paused from the count to the end. The pins are read a board at a time, at
// most 100 by id above a cursor, so pins that cannot be moved are passed over instead of being
// read again for ever. Aborting it resumes sync. A target that does not exist ends it in its
// first step with an error in its entry, before anything has changed.
struct MergeBoardsAction final : Action {
  // The given boards without the target, in order.
  MergeBoardsAction(Ids board_ids, std::int64_t target_id);

  Ids boards;
  std::int64_t target_id = 0;
  // None until counted.
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0;
  // The board being drained (an index into `boards`) and the lowest pin id read from it so far
  // (none: not read yet); its pins are read newest first below that id.
  std::size_t cursor = 0;
  std::optional<std::int64_t> below_pin;
  IdQueue queue;
  // True from the count until the end (or the abort) resumed sync.
  bool sync_paused = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;
  void on_abort(EventContext& ctx, ActionId id) override;
};

// One step; asks the page to reload when it worked.
struct MoveBoardAction final : Action {
  Ids board_ids;
  std::optional<std::int64_t> collection_id;
  std::optional<std::int64_t> at;
  bool before = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// One step; "/collections" when it worked.
struct MoveCollectionAction final : Action {
  std::int64_t collection_id = 0;
  std::int64_t at = 0;
  bool before = false;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

struct SetBoardCoverAction final : Action {
  std::int64_t board_id = 0;
  std::int64_t pin_id = 0;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// The per-id edits: five ids per step, a failure logged and passed over, no progress.
enum class EditKind {
  BoardTitle,
  BoardDescription,
  BoardPrivacy,
  BoardFetchMaster,
  CollectionTitle,
  CollectionDescription,
  CollectionState,
};

struct EditAction : Action {
  explicit EditAction(Ids list) : ids(list), queue(list.begin(), list.end()) {}
  // The ids as given; `queue` is what is left of them.
  Ids ids;
  IdQueue queue;

  ActionStep poll(EventContext& ctx, ActionId id) final;

 protected:
  // One id's edit; false when it failed (logged).
  virtual bool edit(EventContext& ctx, std::int64_t id) = 0;
  // After the last id.
  virtual void end(EventContext&) {}
};

template <EditKind K, class V>
struct UpdateAction final : EditAction {
  UpdateAction(Ids list, V v) : EditAction(std::move(list)), value(std::move(v)) {}
  V value;

 protected:
  bool edit(EventContext& ctx, std::int64_t id) override;
  void end(EventContext& ctx) override;
};

extern template struct UpdateAction<EditKind::BoardTitle, std::string>;
extern template struct UpdateAction<EditKind::BoardDescription, std::string>;
extern template struct UpdateAction<EditKind::BoardPrivacy, bool>;
extern template struct UpdateAction<EditKind::BoardFetchMaster, bool>;
extern template struct UpdateAction<EditKind::CollectionTitle, std::string>;
extern template struct UpdateAction<EditKind::CollectionDescription, std::string>;
extern template struct UpdateAction<EditKind::CollectionState, bool>;

using UpdateBoardTitleAction = UpdateAction<EditKind::BoardTitle, std::string>;
using UpdateBoardDescriptionAction = UpdateAction<EditKind::BoardDescription, std::string>;
using UpdateBoardPrivacyAction = UpdateAction<EditKind::BoardPrivacy, bool>;
using UpdateBoardFetchMasterAction = UpdateAction<EditKind::BoardFetchMaster, bool>;
using UpdateCollectionTitleAction = UpdateAction<EditKind::CollectionTitle, std::string>;
using UpdateCollectionDescriptionAction =
    UpdateAction<EditKind::CollectionDescription, std::string>;
using UpdateCollectionStateAction = UpdateAction<EditKind::CollectionState, bool>;

}  // namespace tuvel_core::library::actions
