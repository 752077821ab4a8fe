// The index jobs run from job dispatch on the context's index, asking for the commit task
// through the context.

#include <gtest/gtest.h>

#include "library/jobs/dispatch.h"
#include "library/library_ops.h"

namespace tuvel_library {
namespace {

using testing::LibraryOps;

TEST_F(LibraryOps, IndexJobsRunOnTheContextsIndex) {
  add_pin(5, std::nullopt);
  exec("UPDATE pins SET raw_text = 'harbour'");
  Context context = lib().get_context();
  // Runs one job directly: run_job gets its task through the context, so the task has to be set
  // before the call.
  const auto run = [&](const std::string& data) {
    models::Task task = models::Task::default_task();
    task.id = 1;
    task.data = data;
    context.set_task(task);
    return jobs::run_job(context);
  };
  const jobs::JobOutcome done{jobs::JobOutcome::Done{}};
  const store::Query query = store::Query::builder().keyword("harbour").build();

  EXPECT_EQ(run(R"({"pin_id":"5","type":"index_add"})"), done);
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{R"({"type":"index_commit"} p1)"});
  // The add has only stored a request for a commit, so the search does not find the pin yet.
  // Running the commit job by hand makes it visible.
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{});
  EXPECT_EQ(run(R"({"type":"index_commit"})"), done);
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{5});

  // Deleting takes the same two steps, and the search is asked again only after the commit.
  EXPECT_EQ(run(R"({"pin_id":"5","type":"index_delete"})"), done);
  EXPECT_EQ(run(R"({"type":"index_commit"})"), done);
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{});
}

}  // namespace
}  // namespace tuvel_library
