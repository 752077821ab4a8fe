/*
 * Carries out the index jobs by passing pins from the database to Indexing, which sends each write
 * to the generation being rebuilt if one is open, else to the one serving. Jobs that write pins
 * then ask for a commit through the callback instead of committing themselves. A rebuild alone
 * opens a new generation, fills it and switches to it, in that order; an error on the way returns
 * before the switch, so the old generation goes on serving searches.
 */
#include "library/search/index_jobs.h"

#include <chrono>
#include <mutex>

#include "base/log.h"
#include "library/jobs/pin_pages.h"
#include "library/util/duration_text.h"

namespace tuvel_library::search::index_jobs {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::jobs::indexing";
constexpr std::int64_t kPageSize = 100;
constexpr std::int64_t kRebuildWriteSize = 2'000;

// Held by the one rebuild running in this process.
std::mutex& rebuild_lock() {
  static std::mutex lock;
  return lock;
}

jobs::JobOutcome done() { return jobs::JobOutcome{jobs::JobOutcome::Done{}}; }
jobs::JobOutcome deferred() { return jobs::JobOutcome{jobs::JobOutcome::Deferred{}}; }

}  // namespace

jobs::Run page_commit() {
  return jobs::Run{jobs::Job{jobs::job::IndexCommit{}}}.with_delay(jobs::Delay::seconds(30));
}

jobs::Run edit_commit() { return jobs::Run{jobs::Job{jobs::job::IndexCommit{}}}.with_priority(1); }

JobResult index_rebuild(Indexing& indexing, const store::Database& db,
                        const ScheduleCommit& schedule_commit) {
  // Held until the function returns, so it covers the filling as well as the switch; a second
  // caller does not wait.
  std::unique_lock lock(rebuild_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return deferred();
  LOG_INFO("Rebuilding fulltext index ...");
  const auto start = std::chrono::steady_clock::now();
  // Succeeds without opening anything when a generation is already being rebuilt, which is how a
  // run after a failed one continues in it.
  if (auto r = indexing.rebuild(); !r) {
    // Tried again later; logged, so that a disk that refuses the new generation is seen.
    LOG_ERROR("Failed to start the index rebuild: {}", r.error().debug());
    return deferred();
  }

  // Pages are written a few at a time: each write is one savepoint, and each savepoint makes
  // FTS5 flush its pending words as segments of their own, to be merged again later.
  std::vector<models::Pin> pending;
  auto write_pending = [&]() -> std::expected<void, error::Error> {
    if (pending.empty()) return {};
    if (auto r = indexing.index_pins(pending); !r) return std::unexpected(r.error());
    // Reached only after a successful write; otherwise the next call would write the same pins
    // again.
    pending.clear();
    return {};
  };
  auto indexed = jobs::for_each_pin_page(
      db, kPageSize,
      [&](const std::vector<models::Pin>& page) -> std::expected<void, error::Error> {
        pending.insert(pending.end(), page.begin(), page.end());
        // With full pages of 100, every twentieth page triggers a write. Checked after the whole
        // page is added, so shorter pages can bring the list to 2,099 at most.
        if (static_cast<std::int64_t>(pending.size()) >= kRebuildWriteSize) {
          if (auto r = write_pending(); !r) return r;
        }
        schedule_commit(page_commit());
        return {};
      });
  if (!indexed) return std::unexpected(indexed.error());
  // Writes what is left below the threshold: of 4,150 pins in full pages, 4,000 are written in the
  // loop and 150 here. It must come before the switch, which marks the generation complete.
  if (auto r = write_pending(); !r) return std::unexpected(r.error());
  if (auto r = indexing.switch_generation(); !r) return std::unexpected(r.error());
  LOG_INFO("Finishing indexing rebuild: {}",
           util::duration_text(std::chrono::steady_clock::now() - start));
  return done();
}

JobResult index_commit(Indexing& indexing) {
  if (auto r = indexing.commit(); !r) return std::unexpected(r.error());
  return done();
}

JobResult index_add(Indexing& indexing, const store::Database& db, std::int64_t pin_id,
                    const ScheduleCommit& schedule_commit) {
  auto pin = db.get_pin(pin_id);
  if (!pin) return std::unexpected(pin.error());
  // The lookup worked but found no pin, so there is nothing to commit either.
  if (!*pin) return done();
  if (auto r = indexing.index_pin(**pin); !r) return std::unexpected(r.error());
  schedule_commit(edit_commit());
  return done();
}

JobResult index_delete(Indexing& indexing, std::int64_t pin_id,
                       const ScheduleCommit& schedule_commit) {
  if (auto r = indexing.delete_pin(pin_id); !r) return std::unexpected(r.error());
  schedule_commit(edit_commit());
  return done();
}

JobResult index_update_board_pins(Indexing& indexing, const store::Database& db,
                                  std::int64_t board_id, const ScheduleCommit& schedule_commit) {
  LOG_DEBUG("index_update_board_pins: {}", board_id);
  store::Query query =
      store::Query::builder().board(board_id).limit(kPageSize).reverse(true).build();
  while (true) {
    auto page = db.search_pins(query);
    if (!page) return std::unexpected(page.error());
    // The only successful way out: a board of 250 pins takes pages of 100, 100 and 50, then one
    // more search that finds nothing. Pages written before an error are not taken back here.
    if (page->empty()) return done();
    if (auto r = indexing.index_pins(*page); !r) return std::unexpected(r.error());
    schedule_commit(page_commit());
    // The offset is the id of the last pin read, not a count, and the loop relies on the next
    // search going on beyond that pin.
    query.offset = page->back().id;
  }
}

}  // namespace tuvel_library::search::index_jobs
