#pragma once

// The sync job: one run that compares the local hash tree with the sync server's copy level by
// level, fetches the leaves of each differing segment, has the tree sort them into gets, posts,
// deletes and locals, and works through the four lists: gets are fetched and stored, posts and
// deletes queue or send the library's state to the service, locals are deleted here (a board or
// collection only once the service answers "not found" for it) or, for pins the service did not
// delete, made local-only. Objects whose push is still queued are left to that push. The run
// ends with the event "synced" and the change-log job.
//
// One run at a time: the context's syncing flag is claimed with one test-and-set and cleared on
// every way out. A tree that has never been rebuilt is rebuilt first, so that its empty segments
// are never taken for "the library holds nothing there".

#include "library/context/context.h"
#include "library/jobs/job_outcome.h"

namespace tuvel_library::jobs::sync {

// Done after every normal end; an error only from the tree, bucket and segment phase (single
// items never fail the run, their errors go into the progress reports).
JobResult sync(Context& context);

}  // namespace tuvel_library::jobs::sync
