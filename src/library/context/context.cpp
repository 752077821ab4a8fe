/*
 * Hands out the process's handles and turns a job's requests for further work into stored or
 * in-memory tasks, depending on the process kind and the task's cascade flag. Copies of a context
 * share two atomics, the change-log mark and the syncing flag, so a claim made through one copy is
 * seen by the others. A change-log claim is returned by its guard's destructor, which may queue a
 * follow-up run through the same scheduler.
 */
#include "library/context/context.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <string_view>

#include "base/log.h"
#include "base/panic.h"
#include "library/event_loop/event.h"
#include "library/jobs/job.h"
#include "library/jobs/worker_messages.h"
#include "library/store/progress.h"

namespace tuvel_library {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::context";

// Free, held, or held while another run was turned away.
enum : std::uint8_t { kFree, kHeld, kHeldAgain };

// Progress events carry 32-bit counts: 3,000,000,000 becomes 2,147,483,647 here instead of turning
// negative in the cast.
std::int32_t clamp_count(std::uint64_t n) {
  return static_cast<std::int32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// The state goes from free to held when a claim succeeds, from held to held-again when another
// claim is refused, and from either back to free when the guard dies. Guard and contexts own it
// jointly, so a guard may outlive the context that issued it.
struct LogProcessingGuard::Mark {
  std::atomic<std::uint8_t> state{kFree};
};

LogProcessingGuard::~LogProcessingGuard() {
  // Moving a guard leaves its mark null, so the claim is released once, by the guard that ended up
  // with it.
  if (!mark_) return;
  // One exchange both frees the mark and reads whether a run was refused. With a separate read and
  // write, a refusal landing between them would be erased and its rows left waiting.
  const bool turned_away = mark_->state.exchange(kFree) == kHeldAgain;
  if (!scheduler_) return;
  bool again = false;
  if (turned_away) {
    auto r = scheduler_->schedule_transient(jobs::Job{jobs::job::ProcessLogs{}}.run());
    if (!r) LOG_WARN("Cannot queue the change-log job again: {}", r.error().text());
    again = r.has_value();
  }
  // Pairs with the begin_log_run of the claim. The flag is true only if a follow-up was really
  // queued, so a failed request reports false just like no request.
  scheduler_->end_log_run(again);
}

struct Context::Shared {
  std::shared_ptr<LogProcessingGuard::Mark> log_mark = std::make_shared<LogProcessingGuard::Mark>();
  std::atomic<bool> syncing{false};
};

Context::Context(jobs::JobContext::Handles job_handles, config::Config config, ClientId client_id,
                 ContextHandles handles)
    : TreeJobContext(std::move(job_handles)),
      config_(std::move(config)),
      client_id_(std::move(client_id)),
      handles_(std::move(handles)),
      shared_(std::make_shared<Shared>()) {}

Context::~Context() = default;

std::unique_ptr<jobs::JobContext> Context::clone() const {
  return std::make_unique<Context>(*this);
}

const event_loop::EventBus& Context::event_bus() const {
  if (!handles_.event_bus) tuvel_base::panic("Event bus is not initialized");
  return *handles_.event_bus;
}

const thumbs::ThumbStore& Context::thumb_store() const {
  if (!handles_.thumb_store) tuvel_base::panic("ThumbStore is not initialized");
  return *handles_.thumb_store;
}

const file_hasher::FileHasher& Context::file_hasher() const {
  if (!handles_.file_hasher) tuvel_base::panic("FileHasher is not initialized");
  return *handles_.file_hasher;
}

const sync::Synchronizer& Context::sync() const {
  if (!handles_.sync) tuvel_base::panic("Synchronizer is not initialized");
  return *handles_.sync;
}

search::Indexing& Context::indexing() const {
  if (!handles_.indexing) tuvel_base::panic("Indexing is not initialized");
  return *handles_.indexing;
}

const Authenticator& Context::auth() const {
  if (!handles_.auth) tuvel_base::panic("Authenticator is not initialized");
  return *handles_.auth;
}

tuvel_nuvolk::client::Client Context::client() const {
  if (!handles_.client) tuvel_base::panic("Http Client is not initialized");
  return *handles_.client;
}

const jobs::hashtree::ServerChannel& Context::websocket() const {
  if (!handles_.websocket) tuvel_base::panic("WebSocket Client is not initialized");
  return *handles_.websocket;
}

bool Context::is_in_offline_mode() const { return handles_.auth && !handles_.auth->get_user_id(); }

bool Context::is_syncing() const { return shared_->syncing.load(); }
void Context::set_syncing(bool on) const { shared_->syncing.store(on); }
// The exchange returns the previous value, so when several callers race on a clear flag just one
// gets true. The flag then stays set until set_syncing(false).
bool Context::try_claim_syncing() const { return !shared_->syncing.exchange(true); }

std::expected<void, error::Error> Context::schedule_repair() const {
  constexpr std::int32_t kRepairPriority = 3;
  // When this copy may not schedule, the id is 0, which counts as success here; only a scheduler
  // error reaches the caller.
  auto id = maybe_schedule(jobs::Job{jobs::job::RemoteHashTreeRepair{}}.priority(kRepairPriority));
  if (!id) return std::unexpected(std::move(id.error()));
  return {};
}

std::optional<LogProcessingGuard> Context::try_lock_log_processing() const {
  auto& state = shared_->log_mark->state;
  std::uint8_t seen = state.load();
  // A failed exchange reloads `seen`, so each pass judges the current state. If the holder
  // releases just before the refusal is noted, `seen` becomes free and the next pass claims the
  // mark instead of giving up.
  while (true) {
    if (seen == kFree) {
      if (state.compare_exchange_weak(seen, kHeld)) break;
      continue;
    }
    // Held: note that a run was turned away, so the holder runs the job again on release.
    if (seen == kHeldAgain || state.compare_exchange_weak(seen, kHeldAgain)) return std::nullopt;
  }
  // The scheduler hears of the run only once the claim is won. The guard keeps its own handle to
  // it, so the destructor can report the end without the context.
  std::optional<jobs::Scheduler> scheduler;
  if (has_scheduler()) {
    scheduler = this->scheduler();
    scheduler->begin_log_run();
  }
  return LogProcessingGuard(shared_->log_mark, std::move(scheduler));
}

void Context::update_task_progress(std::uint64_t total, std::uint64_t done,
                                   std::optional<std::string> error) const {
  // The worker branch comes first because it needs neither an event bus nor a current task, and it
  // sends the counts in full width.
  if (is_worker()) {
    worker_process::write_message(models::WorkerMessage::progress({total, done, 0, std::move(error)}));
    return;
  }
  if (!handles_.event_bus || !has_task()) return;
  const models::Task& task = current_task();
  // The total is raised to at least done before clamping: total 5 with done 8 is published as 8 of
  // 8.
  handles_.event_bus->publish(event_loop::Event{
      event_loop::Event::TaskProgress{task.id, task.name, clamp_count(std::max(total, done)),
                                      clamp_count(done), std::move(error)}});
}

std::expected<std::int64_t, error::Error> Context::schedule(const jobs::Run& run) const {
  // Id 0 is a success value meaning that nothing was scheduled, so callers must not take it for a
  // task id.
  if (!may_schedule()) return 0;
  return is_worker() ? scheduler().schedule_transient(run) : scheduler().schedule(run);
}

std::expected<std::int64_t, error::Error> Context::maybe_schedule(const jobs::Run& run) const {
  if (!may_schedule()) return 0;
  if (is_worker()) return scheduler().schedule_transient(run);
  return scheduler().maybe_schedule(run, [this](std::int64_t id) { return is_running(id); });
}

std::expected<std::int64_t, error::Error> Context::schedule_transient(const jobs::Run& run) const {
  if (!may_schedule()) return 0;
  return scheduler().schedule_transient(run);
}

std::expected<std::int64_t, error::Error> Context::schedule_transient_once(
    const jobs::Run& run, jobs::Delay after) const {
  if (!may_schedule()) return 0;
  return scheduler().schedule_transient_once(run, after);
}

std::expected<std::int64_t, error::Error> Context::schedule_in_core(const jobs::Run& run) const {
  // Checked before the scheduler's presence, so a wrong priority fails even in a process that
  // could not have stored the run.
  if (run.priority <= 0) tuvel_base::panic("assertion failed: run.priority > 0");
  if (!has_scheduler()) return 0;
  return scheduler().schedule(run);
}

std::expected<void, error::Error> Context::schedule_together(
    std::span<const jobs::Scheduler::Planned> runs, const jobs::Scheduler::Also& also) const {
  if (may_schedule() && !is_worker()) {
    return scheduler().schedule_together(runs, also,
                                         [this](std::int64_t id) { return is_running(id); });
  }
  // Workers and copies that may not schedule arrive here. `also` commits first, so its failure
  // returns before a run is queued.
  if (auto r = db().immediate_transaction(also); !r) return r;
  if (!may_schedule()) return {};
  for (const jobs::Scheduler::Planned& planned : runs) {
    // The first failure ends the loop without undoing earlier steps: if the second of three runs
    // fails, `also` stays committed, the first stays queued and the third is not tried.
    if (auto r = scheduler().schedule_transient(planned.run); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

std::expected<bool, error::Error> Context::reschedule(std::int64_t task_id,
                                                      const jobs::Run& run) const {
  // The cascade flag is not consulted, since this requeues an existing task rather than adding
  // one.
  if (!has_scheduler()) return false;
  return scheduler().reschedule(task_id, run);
}

}  // namespace tuvel_library
