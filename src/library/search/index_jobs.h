#pragma once

// The bodies of the index jobs ("index_rebuild", "index_commit", "index_add", "index_delete",
// "index_update_board_pins"), which keep the full-text index in step with the library database.
// The job runner calls them with the context's index and database and a way to ask for the
// "index_commit" task; its maybe-schedule keeps one waiting commit for any number of writes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "library/search/indexing.h"
#include "library/store/database.h"
#include "library/store/error.h"

namespace tuvel_library::search::index_jobs {

enum class Outcome {
  Done,
  Deferred,  // run again on a later pass
};

// The run options of the "index_commit" task a writing job asks for.
struct CommitRun {
  std::optional<std::chrono::seconds> delay;
  std::int32_t priority = 0;

  bool operator==(const CommitRun&) const = default;
};
// After each page of a rebuild or of a board's pins.
inline constexpr CommitRun kPageCommit{std::chrono::seconds(30), 0};
// After one pin's change.
inline constexpr CommitRun kEditCommit{std::nullopt, 1};

// Asks for the commit task; a failure to schedule is the caller's to ignore.
using ScheduleCommit = std::function<void(const CommitRun&)>;

// Fills a new generation from every pin, newest first, 100 at a time, and switches to it. One
// rebuild at a time: a second one is Deferred at once, and so is a rebuild whose generation does
// not open. A rebuild that fails goes on in the same generation on its next run.
std::expected<Outcome, error::Error> index_rebuild(Indexing& indexing, const store::Database& db,
                                                   const ScheduleCommit& schedule_commit);

std::expected<Outcome, error::Error> index_commit(Indexing& indexing);

// Indexes the pin again from the database; a pin that is gone is Done without any write.
std::expected<Outcome, error::Error> index_add(Indexing& indexing, const store::Database& db,
                                               std::int64_t pin_id,
                                               const ScheduleCommit& schedule_commit);

std::expected<Outcome, error::Error> index_delete(Indexing& indexing, std::int64_t pin_id,
                                                  const ScheduleCommit& schedule_commit);

// Indexes the board's pins again, newest first, 100 at a time.
std::expected<Outcome, error::Error> index_update_board_pins(Indexing& indexing,
                                                             const store::Database& db,
                                                             std::int64_t board_id,
                                                             const ScheduleCommit& schedule_commit);

}  // namespace tuvel_library::search::index_jobs
