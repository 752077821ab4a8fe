// The index and hash-tree jobs run from job dispatch on the context's index and hash tree,
// asking for their follow-up tasks through the context.

#include <gtest/gtest.h>

#include "library/jobs/dispatch.h"
#include "library/library_ops.h"
#include "library/sync/hashtree/store.h"

namespace tuvel_library {
namespace {

using testing::LibraryOps;

// Hands a job to run_job as JSON text, with a task set on the context but not stored, so
// stored_tasks() shows the follow-ups alone. The outcome says that the job ended; its effect is
// read from the index or from sync.db.
class ContextJobs : public LibraryOps {
 protected:
  jobs::JobResult run(const std::string& data, bool cascade = true) {
    models::Task task = models::Task::default_task();
    task.id = 1;
    task.data = data;
    task.cascade = cascade ? 1 : 0;
    context_.set_task(task);
    return jobs::run_job(context_);
  }

  Context context_ = lib().get_context();
  const jobs::JobOutcome done{jobs::JobOutcome::Done{}};
};

TEST_F(ContextJobs, IndexJobsRunOnTheContextsIndex) {
  add_pin(5, std::nullopt);
  exec("UPDATE pins SET raw_text = 'harbour'");
  const store::Query query = store::Query::builder().keyword("harbour").build();

  EXPECT_EQ(run(R"({"pin_id":"5","type":"index_add"})"), done);
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{R"({"type":"index_commit"} p1)"});
  // An added pin cannot be found before a commit: the search is still empty here and finds pin 5
  // after index_commit. A deletion is followed by a commit too before the search is checked.
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{});
  EXPECT_EQ(run(R"({"type":"index_commit"})"), done);
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{5});

  EXPECT_EQ(run(R"({"pin_id":"5","type":"index_delete"})"), done);
  EXPECT_EQ(run(R"({"type":"index_commit"})"), done);
  EXPECT_EQ(lib().index_search_pins(query), std::vector<std::int64_t>{});
}

TEST_F(ContextJobs, HashTreeJobsRunOnTheContextsTree) {
  // The tree jobs below name the board by its remote id 77, not by its local id, so the row is
  // given one first.
  const std::int64_t board = add_board("b", std::nullopt, 1, 0);
  exec("UPDATE boards SET remote_id = 77 WHERE id = " + std::to_string(board));
  // Counts the leaves through a store opened anew on the file. A failed query or a missing row
  // gives -1, which cannot pass for the empty tree expected after the removal.
  const auto leaves = [&] {
    auto n = hashtree::store::HashTreeStore::open((dir_ / "sync.db").string())
                 ->with_session([](hashtree::store::Session& s) {
                   return s.connection().query_first(
                       store::raw_sql("SELECT count(*) FROM hash_tree_leaves"),
                       [](store::Row& r) { return r.next<std::int64_t>(); });
                 });
    return n && *n ? **n : -1;
  };
  EXPECT_EQ(run(R"({"remote_id":{"board_id":"77","type":"board"},"type":"hash_tree_insert"})"),
            done);
  EXPECT_EQ(leaves(), 1);
  EXPECT_EQ(run(R"({"remote_id":{"board_id":"77","type":"board"},"type":"hash_tree_remove"})"),
            done);
  EXPECT_EQ(leaves(), 0);

  // The repair task a tree job asks for: stored once, not at all from a task without follow-ups.
  ASSERT_TRUE(context_.schedule_repair());
  ASSERT_TRUE(context_.schedule_repair());
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{R"({"type":"remote_hash_tree_repair"} p3)"});
  // The table is emptied so that the earlier repair task cannot hide a new one. The next run
  // serves to put a task without follow-ups on the context, so its outcome is dropped; the request
  // then succeeds but stores nothing.
  exec("DELETE FROM tasks");
  (void)run(R"({"type":"hash_tree_update"})", false);
  ASSERT_TRUE(context_.schedule_repair());
  EXPECT_EQ(stored_tasks(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tuvel_library
