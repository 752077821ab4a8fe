#pragma once

// The actions that hand long work to background jobs: library-wide (sync, the first import and
// its thumbnails, rebuilds of the index and of the hash tree) or on boards and pins (export,
// master downloads and clearing, thumbnails). Each asks the library to queue its job and ends
// once it has; only the sync action stays to follow its task, in "/status/syncing".

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/library/selection.h"
#include "core/router/action.h"

namespace tuvel_core::library::actions {

using selection::PinSelection;

// One export job per board, five per step, progress after each.
struct ExportBoardAction final : Action {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::deque<std::int64_t> queue;
  std::string path;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// Batches of the selection, one job per batch and step.
struct BatchAction : Action {
  explicit BatchAction(PinSelection pins) : selection(std::move(pins)) {}
  PinSelection selection;

  ActionStep poll(EventContext& ctx, ActionId id) final;

 protected:
  virtual std::size_t batch_size() const = 0;
  virtual void schedule(EventContext& ctx, std::vector<std::int64_t> batch) = 0;
  virtual std::string_view log_target() const = 0;
};

struct ExportPinAction final : BatchAction {
  ExportPinAction(PinSelection pins, std::string folder)
      : BatchAction(std::move(pins)), path(std::move(folder)) {}
  std::string path;

 protected:
  std::size_t batch_size() const override { return 10'000; }
  void schedule(EventContext& ctx, std::vector<std::int64_t> batch) override;
  std::string_view log_target() const override;
};

struct DownloadMasterAction final : BatchAction {
  using BatchAction::BatchAction;

 protected:
  std::size_t batch_size() const override { return 1'000; }
  void schedule(EventContext& ctx, std::vector<std::int64_t> batch) override;
  std::string_view log_target() const override;
};

// One pin per step.
struct RefreshThumbsAction final : BatchAction {
  using BatchAction::BatchAction;

 protected:
  std::size_t batch_size() const override { return 1; }
  void schedule(EventContext& ctx, std::vector<std::int64_t> batch) override;
  std::string_view log_target() const override;
};

struct ClearMastersAction final : Action {
  std::uint64_t level = 0;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// Queues the sync job and follows its task: "/status/syncing" {"task_id": N} while it is queued
// or running, false and then removed when it failed, removed when it ended well. Between two
// looks at the task it waits off the queue.
struct SyncAction final : Action {
  std::optional<std::int64_t> task;

  ActionStep poll(EventContext& ctx, ActionId id) override;
};

// The one-step starters of library-wide jobs.
enum class StartKind { InitialSync, InitialFetchThumbs, RebuildIndex, RebuildHashtree };

template <StartKind K>
struct StartAction final : Action {
  ActionStep poll(EventContext& ctx, ActionId id) override;
};

extern template struct StartAction<StartKind::InitialSync>;
extern template struct StartAction<StartKind::InitialFetchThumbs>;
extern template struct StartAction<StartKind::RebuildIndex>;
extern template struct StartAction<StartKind::RebuildHashtree>;

using InitialSyncAction = StartAction<StartKind::InitialSync>;
using InitialFetchThumbsAction = StartAction<StartKind::InitialFetchThumbs>;
using RebuildIndexAction = StartAction<StartKind::RebuildIndex>;
using RebuildHashtreeAction = StartAction<StartKind::RebuildHashtree>;

}  // namespace tuvel_core::library::actions
