#pragma once

// The bodies of the index jobs ("index_rebuild", "index_commit", "index_add", "index_delete",
// "index_update_board_pins"), which keep the full-text index in step with the library database.
// The job runner calls them with the context's index and database and a way to ask for the
// "index_commit" task; its maybe-schedule keeps one waiting commit for any number of writes.

#include <cstdint>
#include <functional>

#include "library/jobs/job_outcome.h"
#include "library/jobs/run.h"
#include "library/search/indexing.h"
#include "library/store/database.h"

namespace tuvel_library::search::index_jobs {

using jobs::JobResult;

// The "index_commit" run asked for after each page of a rebuild or of a board's pins: in 30
// seconds, priority 0.
jobs::Run page_commit();
// The one asked for after one pin's change: at once, priority 1.
jobs::Run edit_commit();

// Asks for the commit task (the context's maybe-schedule); a failure to schedule is the caller's to
// ignore.
using ScheduleCommit = std::function<void(jobs::Run)>;

// Fills a new generation from every pin, newest first, read 100 at a time and written 2,000 at
// a time (each write one savepoint: all of its pins or none), and switches to it. One
// rebuild at a time: a second one is Deferred at once, and so is a rebuild whose generation does
// not open. A rebuild that fails goes on in the same generation on its next run.
JobResult index_rebuild(Indexing& indexing, const store::Database& db,
                        const ScheduleCommit& schedule_commit);

JobResult index_commit(Indexing& indexing);

// Indexes the pin again from the database; a pin that is gone is Done without any write.
JobResult index_add(Indexing& indexing, const store::Database& db, std::int64_t pin_id,
                    const ScheduleCommit& schedule_commit);

JobResult index_delete(Indexing& indexing, std::int64_t pin_id,
                       const ScheduleCommit& schedule_commit);

// Indexes the board's pins again, newest first, 100 at a time.
JobResult index_update_board_pins(Indexing& indexing, const store::Database& db,
                                  std::int64_t board_id, const ScheduleCommit& schedule_commit);

}  // namespace tuvel_library::search::index_jobs
