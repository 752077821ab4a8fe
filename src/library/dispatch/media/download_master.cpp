/*
 * Downloads missing masters by giving a worker pool one task per pin. download_master sends a list
 * of ids to listed, which queues them at once, and a board or the whole library to paged, which
 * reads pages and queues them as room appears. Each task runs download_pin_master, logs its error
 * and counts the pin as handled either way, so one failure does not stop the others. The tasks
 * share one Counter by reference, so its plain fields are set before the first task is queued and
 * the pool is joined before it goes away.
 */
#include "library/dispatch/media/download_master.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "library/context/context.h"
#include "library/jobs/worker_pool.h"
#include "library/media/masters/image_download.h"
#include "library/store/pin.h"
#include "library/store/pin_changes.h"

namespace tuvel_library::jobs::masters {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::masters";

constexpr std::size_t kMaxThreads = 8;
// Pages are read only while fewer tasks than this wait, so the backlog stays bounded.
constexpr std::size_t kBacklog = 100;
constexpr std::int64_t kAllPage = 100;

namespace fs = std::filesystem;
using models::FileLocation;
using models::PinFlags;

// Shared by the tasks of one job. Only done changes while they run, so it alone is atomic.
struct Counter {
  std::atomic<std::uint64_t> done{0};
  std::uint64_t total = 0;
  bool progress = false;
  // Board and all: the job's own last report shows completion.
  bool final_report = false;
};

// The context is copied into the task but the counter is not: the caller must keep it alive until
// the pool has been joined.
void queue_pin(WorkerPool& pool, const Context& context, std::int64_t pin_id, Counter& counter) {
  pool.submit([context, pin_id, &counter] {
    if (auto r = download_pin_master(context, pin_id, counter.progress); !r) {
      LOG_ERROR("Error download master, pin_id: {}, error: {}", pin_id, r.error().text());
    }
    // fetch_add gives the value before the addition, so each task gets a number of its own and
    // just one of them meets done == total.
    const std::uint64_t done = counter.done.fetch_add(1) + 1;
    // With final_report, the last of 5 pins reports 5 of 6, and the job itself reports 5 of 5
    // after the join. Without it, the last task reports 5 of 5.
    const std::uint64_t total =
        counter.final_report && done == counter.total ? counter.total + 1 : counter.total;
    context.update_task_progress(total, done, std::nullopt);
  });
}

// The check comes before a whole page is queued, so the backlog can pass the limit by nearly a
// page: 99 waiting tasks plus a page of 100 make 199.
void wait_for_room(WorkerPool& pool) {
  while (pool.queued_count() >= kBacklog) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Queues every pin of the pages `next_page` gives until an empty one; a page error ends the
// queuing (the tasks queued still run).
template <class NextPage>
std::expected<void, error::Error> queue_pages(WorkerPool& pool, const Context& context,
                                              Counter& counter, NextPage next_page) {
  std::optional<std::int64_t> last;
  while (true) {
    wait_for_room(pool);
    auto page = next_page(last);
    if (!page) return std::unexpected(std::move(page.error()));
    if (page->empty()) return {};
    for (const models::Pin& pin : *page) queue_pin(pool, context, pin.id, counter);
    // The id of the last pin, not a count of rows, tells the next call where to go on.
    last = page->back().id;
  }
}

JobResult listed(Context& context, const std::vector<std::int64_t>& ids, bool progress) {
  Counter counter;
  counter.total = ids.size();
  counter.progress = progress;
  context.update_task_progress(ids.size(), 0, std::nullopt);
  if (!ids.empty()) {
    // Three ids get three threads, twenty get eight. The test for an empty list above keeps the
    // pool from being made with no threads.
    WorkerPool pool(std::min(ids.size(), kMaxThreads), "");
    for (const std::int64_t id : ids) queue_pin(pool, context, id, counter);
    pool.join();
  }
  (void)context.schedule_transient(Job{job::ProcessLogs{}}.run());
  return JobOutcome{JobOutcome::Done{}};
}

template <class NextPage>
JobResult paged(Context& context, const store::Query& scope, bool progress, NextPage next_page) {
  Counter counter;  // outlives the pool's tasks
  WorkerPool pool(kMaxThreads, "");
  auto total = context.db().count_pins(scope);
  if (!total) return std::unexpected(std::move(total.error()));
  // A negative count would turn into a huge total when made unsigned, so it is raised to zero
  // first.
  counter.total = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
  counter.progress = progress;
  counter.final_report = true;
  context.update_task_progress(counter.total, 0, std::nullopt);
  // A page error is kept until after the join, so that the tasks already queued finish while the
  // counter still exists.
  auto queued = queue_pages(pool, context, counter, next_page);
  pool.join();
  if (!queued) return std::unexpected(std::move(queued.error()));
  context.update_task_progress(counter.total, counter.total, std::nullopt);
  return JobOutcome{JobOutcome::Done{}};
}

}  // namespace

JobResult download_master(Context& context, PinCollection pins, bool progress) {
  if (auto* list = std::get_if<PinCollection::Pins>(&pins.value)) {
    return listed(context, list->pin_ids, progress);
  }
  const store::Database& db = context.db();
  if (auto* board = std::get_if<PinCollection::Board>(&pins.value)) {
    LOG_INFO("Download pin masters in board: {}", board->board_id);
    const store::Query query = store::Query::builder().board(board->board_id).reverse(false).build();
    // The first call has no last id and starts at offset 0; later ones put the last pin's id
    // there. The captured references stay valid because paged calls this only before it returns.
    return paged(context, query, progress, [&](std::optional<std::int64_t> last) {
      store::Query page = query;
      page.offset = last.value_or(0);
      return db.search_pins(page);
    });
  }
  return paged(context, store::Query::builder().build(), progress,
               [&](std::optional<std::int64_t> last) { return db.get_pins(kAllPage, last, true); });
}

std::expected<void, error::Error> download_pin_master(const Context& context, std::int64_t pin_id,
                                                      bool progress) {
  auto read = context.db().get_pin(pin_id);
  if (!read) return std::unexpected(std::move(read.error()));
  // A pin that was deleted after it was queued, or that has no remote id, counts as success and is
  // left unchanged.
  if (!*read || !(*read)->remote_id) return {};
  const models::Pin& pin = **read;
  const fs::path path = context.master_root() / pin.master_path();
  const models::Downloaded change{FileLocation::Library, pin.status | PinFlags::FETCH};
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    const auto url = pin.remote_master_url(context.config().file_places());
    if (!url) tuvel_base::panic("a pin on the service without its file bucket or key");
    LOG_DEBUG("Downloading master file {} to {}", *url, error::debug_quoted(path.string()));
    tuvel_nuvolk::http_client::RequestOption options;
    if (progress && context.has_event_bus()) {
      options = options.progress(
          tuvel_library::media::master_fetch_progress(context.event_bus(), pin_id));
    }
    if (auto r = tuvel_library::media::download_image_file(
            *url, path, tuvel_library::media::Placement::Replace, options);
        !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  // Reached only with a file at the path, found or just downloaded, so a failed transfer does not
  // set the FETCH mark.
  if (auto r = context.db().update_pin(pin.id, change); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return {};
}

}  // namespace tuvel_library::jobs::masters
