#pragma once

// The run-time handle of the library: what every job, pool thread and poller works with. It holds
// the configuration, this machine's client id, the event bus, every store and client of the
// process, the task bookkeeping all copies share, the task this copy runs and whether the process
// is a worker. Copies share every handle and the bookkeeping; the current task is each copy's own.
// `ContextBuilder` (context_builder.h) makes the one context of a process.
//
// Asking for a handle the context does not hold is a fatal failure with that handle's text
// ("Indexing is not initialized"); code that can go on without one asks `has_...` first. The
// handles whose modules come later are held through declared types and stay empty until those
// modules fill them.
//
// The scheduling operations are how a running job asks for further jobs: a job whose task has
// its cascade flag off asks in vain (id 0), and in a worker process nothing a job schedules for
// itself is stored, so that the core never runs it a second time.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "library/account/authenticator.h"
#include "library/account/client_id.h"
#include "library/config/config.h"
#include "library/error/error.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/job_context.h"
#include "library/jobs/run.h"
#include "library/jobs/scheduler.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/search/indexing.h"
#include "library/sync/jobs/hashtree.h"
#include "library/sync/synchronizer.h"
#include "library/sync/ws/client.h"
#include "nuvolk/client/client.h"

namespace tuvel_library {

class ContextBuilder;

// The stores and clients of a context beyond the job layer's; an empty slot is a handle this
// process does not have. The index is held by pointer so that a const context hands out the
// writable handle.
struct ContextHandles {
  std::optional<event_loop::EventBus> event_bus;
  std::optional<thumbs::ThumbStore> thumb_store;
  std::optional<file_hasher::FileHasher> file_hasher;
  std::optional<sync::Synchronizer> sync;
  std::shared_ptr<search::Indexing> indexing;
  std::optional<Authenticator> auth;
  std::optional<tuvel_nuvolk::client::Client> client;
  // The sending side of the websocket channel to the sync server.
  std::shared_ptr<const jobs::hashtree::ServerChannel> websocket;
  // The same channel with its connection operations (the core's websocket client).
  std::shared_ptr<const ws::client::Channel> channel;
  std::uint16_t file_server_port = 0;  // 0 in a worker process
};

// Held while one change-log run is in progress. A run that was turned away while the guard was
// held (`Context::try_lock_log_processing`) would leave the rows committed meanwhile for nobody,
// so releasing the guard then queues the change-log job again.
class LogProcessingGuard {
 public:
  LogProcessingGuard(LogProcessingGuard&& other) noexcept = default;
  LogProcessingGuard& operator=(LogProcessingGuard&&) = delete;
  ~LogProcessingGuard();

 private:
  friend class Context;
  struct Mark;
  LogProcessingGuard(std::shared_ptr<Mark> mark, std::optional<jobs::Scheduler> scheduler)
      : mark_(std::move(mark)), scheduler_(std::move(scheduler)) {}

  std::shared_ptr<Mark> mark_;
  std::optional<jobs::Scheduler> scheduler_;
};

class Context final : public jobs::hashtree::TreeJobContext {
 public:
  Context(const Context&) = default;
  Context& operator=(const Context&) = default;
  ~Context() override;

  // A copy of this whole handle (the task runner gives one to every job).
  std::unique_ptr<jobs::JobContext> clone() const override;

  const config::Config& config() const { return config_; }
  const ClientId& client_id() const { return client_id_; }

  // Absent in a worker process; asking then is a fatal failure.
  const event_loop::EventBus& event_bus() const;
  bool has_event_bus() const { return handles_.event_bus.has_value(); }
  // "ThumbStore is not initialized".
  const thumbs::ThumbStore& thumb_store() const;
  bool has_thumb_store() const { return handles_.thumb_store.has_value(); }
  // "FileHasher is not initialized".
  const file_hasher::FileHasher& file_hasher() const;
  bool has_file_hasher() const { return handles_.file_hasher.has_value(); }
  // "Synchronizer is not initialized".
  const sync::Synchronizer& sync() const;
  const sync::Synchronizer& synchronizer() const override { return sync(); }
  bool has_sync() const { return handles_.sync.has_value(); }
  // "Indexing is not initialized".
  search::Indexing& indexing() const;
  bool has_indexing() const { return handles_.indexing != nullptr; }
  // "Authenticator is not initialized".
  const Authenticator& auth() const;
  bool has_auth() const { return handles_.auth.has_value(); }
  // A copy (copies share one token store); "Http Client is not initialized".
  tuvel_nuvolk::client::Client client() const;
  bool has_client() const { return handles_.client.has_value(); }
  // "WebSocket Client is not initialized".
  const jobs::hashtree::ServerChannel& websocket() const;
  const jobs::hashtree::ServerChannel& ws_client() const override { return websocket(); }
  bool has_websocket() const { return handles_.websocket != nullptr; }
  // The channel's connection operations; null without the websocket client.
  const ws::client::Channel* ws_channel() const { return handles_.channel.get(); }

  // 0 in a worker process.
  std::uint16_t file_server_port() const { return handles_.file_server_port; }
  std::filesystem::path master_root() const { return config_.master_root(); }

  bool is_core() const { return !is_worker(); }
  // Nobody is signed in: there is an account holder and it holds no account. Without an account
  // holder, false. The user's offline preference plays no part.
  bool is_in_offline_mode() const;

  bool is_syncing() const override;
  void set_syncing(bool on) const;
  // Sets the flag with one test-and-set: false when it was set already (another run holds it).
  bool try_claim_syncing() const;
  // The next remote_hash_tree_repair, once per job key.
  std::expected<void, error::Error> schedule_repair() const override;

  // The one change-log run of the process: none when another run holds it.
  std::optional<LogProcessingGuard> try_lock_log_processing() const;

  // The current task's progress. In the core: the task progress event on the event bus (total at
  // least done), nothing without an event bus or a current task. In a worker process: one
  // progress line on standard output for the core to read.
  void update_task_progress(std::uint64_t total, std::uint64_t done,
                            std::optional<std::string> error) const;

  // Stored and queued; in a worker process held in memory only.
  std::expected<std::int64_t, error::Error> schedule(const jobs::Run& run) const;
  // As `schedule`, but a stored task of the same job stands for it (a failed one waiting for its
  // retry too); for a job that reads the library when it runs, only one this process's runner has
  // not started.
  std::expected<std::int64_t, error::Error> maybe_schedule(const jobs::Run& run) const;
  // In memory only, in any process.
  std::expected<std::int64_t, error::Error> schedule_transient(const jobs::Run& run) const;
  // As `schedule_transient`, unless such a task of the job is still held: it stands for the ask.
  std::expected<std::int64_t, error::Error> schedule_transient_once(const jobs::Run& run,
                                                                    jobs::Delay after = {}) const;
  // Stored even from a worker process, for the core's runner to pick up: a priority above 0 is
  // required (a fatal failure otherwise), so the worker never queues it for itself. Whatever the
  // cascade flag says.
  std::expected<std::int64_t, error::Error> schedule_in_core(const jobs::Run& run) const;
  // Each run as `schedule` (as `maybe_schedule` when `once`), stored together with what `also`
  // writes in one transaction (`Scheduler::schedule_together`). When the rules let this copy
  // schedule nothing, `also` runs alone in a transaction; in a worker process the runs are held
  // in memory once `also` has committed.
  std::expected<void, error::Error> schedule_together(
      std::span<const jobs::Scheduler::Planned> runs, const jobs::Scheduler::Also& also) const;
  // Refills the stored task from the run and queues it again; false when no task has the id, or
  // there is no scheduler.
  std::expected<bool, error::Error> reschedule(std::int64_t task_id, const jobs::Run& run) const;

 private:
  friend class ContextBuilder;
  struct Shared;

  Context(jobs::JobContext::Handles job_handles, config::Config config, ClientId client_id,
          ContextHandles handles);
  // Whether the scheduling rules let this copy schedule at all.
  bool may_schedule() const { return has_scheduler() && cascade_task(); }

  config::Config config_;
  ClientId client_id_;
  ContextHandles handles_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace tuvel_library
