/*
 * Four jobs walk the local pins and give the scheduler one transient job per pin. They share
 * per_pin_pass, which hands out a page, lets wait_until hold it back until the backlog has shrunk,
 * and then stores how far it got through save_task_progress, so that the next start can read its
 * offset from the task row. Three of the jobs add a step after the pass: schedule_next for the
 * following job, or the ready status. The waiting blocks the thread that runs the job.
 */
#include "library/dispatch/sync/initial_pins.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

#include "base/log.h"
#include "library/config/library_status.h"
#include "library/dispatch/sync/initial_sync.h"
#include "library/error/json_error.h"
#include "library/jobs/job.h"
#include "library/store/database.h"
#include "library/store/pin_query.h"
#include "library/store/progress.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::initial_sync {
namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::initial_sync";

constexpr std::int64_t kPage = 100;
// The next page goes out once at most this many transient tasks are left, so right after a page of
// 100 the scheduler can hold about 200.
constexpr std::size_t kBacklog = 100;
constexpr std::int32_t kChainPriority = 4;
constexpr auto kStall = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(200);

using Outcome = std::expected<void, error::Error>;

// Hands one job per local pin (newest first) to the scheduler, a page at a time, from the task's
// resume point.
Outcome per_pin_pass(const Context& context, Job (*per_pin)(std::int64_t)) {
  auto counted = context.db().count_pins(store::QueryBuilder().build());
  if (!counted) return std::unexpected(std::move(counted.error()));
  const auto total = static_cast<std::uint64_t>(*counted);
  std::uint64_t scheduled = 0;
  std::optional<std::int64_t> offset;
  if (const std::string& saved = context.current_task().progress; !saved.empty()) {
    auto progress = models::Progress::from_json_text(saved);
    if (!progress) return std::unexpected(error::Error(std::move(progress.error())));
    scheduled = progress->done;
    offset = progress->offset;
  }

  while (true) {
    auto page = context.db().get_pins(kPage, offset, true);
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->empty()) break;
    for (const models::Pin& pin : *page) {
      (void)context.schedule_transient(per_pin(pin.id).run().with_cascade(false));
    }
    scheduled += page->size();
    // The offset is the id of the last pin handed out, not a row count, and the next page goes on
    // from it.
    offset = page->back().id;
    wait_until(context, kBacklog);
    const std::uint64_t running = context.scheduler().transient_task_count();
    // The count covers the scheduler's transient tasks whoever scheduled them, so it can exceed
    // `scheduled`, where the unsigned subtraction would wrap; done is then 0. With 300 scheduled
    // and 100 running, done is 200.
    const std::uint64_t done = scheduled > running ? scheduled - running : 0;
    LOG_INFO("> total: {}, done: {}, scheduled: {}, running: {}", total, done, scheduled, running);
    context.update_task_progress(total, done, std::nullopt);
    if (auto r = save_task_progress(context, total, done, *offset); !r) return r;
  }
  // Waits for the last jobs as well, so that the caller goes on to the next link or the ready
  // status only after they have left the scheduler, or after a stall.
  wait_until(context, 0);
  context.update_task_progress(total, total, std::nullopt);
  return {};
}

// The next link of the chain, stored for the core's runner together with the end of this task's
// row, so that a process that dies in between neither loses nor doubles it.
void schedule_next(const Context& context, const Job& next) {
  if (!context.has_scheduler()) return;
  const Scheduler::Planned planned{next.priority(kChainPriority).with_long(true), true};
  // Captured by value in the callback below. A context without a task row has nothing to delete,
  // and the callback then succeeds at once.
  const std::optional<std::int64_t> row = context.task_row();
  (void)context.scheduler().schedule_together(
      std::span<const Scheduler::Planned>(&planned, 1),
      [row](store::Connection& conn) -> std::expected<void, error::Error> {
        if (!row) return {};
        return store::Database::delete_task_with_conn(conn, *row);
      });
}

Job make_thumbnail(std::int64_t id) { return Job{job::MakeThumbnail{id}}; }
Job extract_color_palette(std::int64_t id) { return Job{job::ExtractColorPalette{id}}; }
Job fetch_file(std::int64_t id) { return Job{job::FetchFile{id}}; }
Job fetch_thumb(std::int64_t id) { return Job{job::FetchThumb{id}}; }

}  // namespace

// The count is read every 200 ms, but compared with the one from the start of the window only when
// 60 seconds are over. Going from 500 to 450 opens a new window at 450; 450 at both ends gives up.
// The caller is not told which way the wait ended and carries on in both cases.
void wait_until(const Context& context, std::size_t limit) {
  const Scheduler& scheduler = context.scheduler();
  auto window = std::chrono::steady_clock::now();
  std::size_t seen = scheduler.transient_task_count();
  while (true) {
    const std::size_t now_held = scheduler.transient_task_count();
    if (std::chrono::steady_clock::now() - window >= kStall) {
      if (now_held == seen) {
        LOG_ERROR("Jobs processing timeout after 60s, jobs remaining: {}", now_held);
        scheduler.print_transient_tasks();
        return;
      }
      window = std::chrono::steady_clock::now();
      seen = now_held;
    }
    if (now_held <= limit) return;
    std::this_thread::sleep_for(kPoll);
  }
}

JobResult initial_make_thumbs(Context& context) {
  if (auto r = per_pin_pass(context, &make_thumbnail); !r) {
    return std::unexpected(std::move(r.error()));
  }
  schedule_next(context, Job{job::InitialExtractColors{}});
  return JobOutcome{JobOutcome::Done{}};
}

JobResult initial_extract_colors(Context& context) {
  if (auto r = per_pin_pass(context, &extract_color_palette); !r) {
    return std::unexpected(std::move(r.error()));
  }
  schedule_next(context, Job{job::InitialFetchFiles{}});
  return JobOutcome{JobOutcome::Done{}};
}

JobResult initial_fetch_files(Context& context) {
  if (auto r = per_pin_pass(context, &fetch_file); !r) {
    return std::unexpected(std::move(r.error()));
  }
  // Written only after a pass without error. initial_sync skips the import for this status just as
  // it does for synced.
  const config::LibraryStatus ready{config::LibraryStatus::Ready{util::current_timestamp()}};
  if (auto r = context.config().put_library_status(ready); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return JobOutcome{JobOutcome::Done{}};
}

JobResult initial_fetch_thumbs(Context& context) {
  if (auto r = per_pin_pass(context, &fetch_thumb); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace tuvel_library::jobs::initial_sync
