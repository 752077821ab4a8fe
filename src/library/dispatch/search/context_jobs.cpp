#include "library/dispatch/search/context_jobs.h"

#include "library/search/index_jobs.h"

namespace tuvel_library::search::context_jobs {

namespace {

index_jobs::ScheduleCommit commit_through(const Context& context) {
  // A commit stored once stands for every write made before it starts (the scheduler's rule for a
  // job that reads the library when it runs).
  return [&context](jobs::Run run) { (void)context.maybe_schedule(run); };
}

}  // namespace

jobs::JobResult index_rebuild(Context& context) {
  return index_jobs::index_rebuild(context.indexing(), context.db(), commit_through(context));
}

jobs::JobResult index_commit(Context& context) {
  return index_jobs::index_commit(context.indexing());
}

jobs::JobResult index_add(Context& context, std::int64_t pin_id) {
  return index_jobs::index_add(context.indexing(), context.db(), pin_id, commit_through(context));
}

jobs::JobResult index_delete(Context& context, std::int64_t pin_id) {
  return index_jobs::index_delete(context.indexing(), pin_id, commit_through(context));
}

jobs::JobResult index_update_board_pins(Context& context, std::int64_t board_id) {
  return index_jobs::index_update_board_pins(context.indexing(), context.db(), board_id,
                                             commit_through(context));
}

}  // namespace tuvel_library::search::context_jobs
