// tuvel-core started with a task id: it runs that stored task on the library of its folders,
// records the outcome in the task's row, writes only message lines on standard output and exits.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "fakes/child_process.h"
#include "library/jobs/scheduler.h"
#include "library/store/library_db.h"

namespace tuvel_library::testing {
namespace {

class WorkerMode : public LibraryDb {
 protected:
  tuvel_test::ChildResult run_worker(const std::string& task) {
    return tuvel_test::run_child(
        {.program = TUVEL_CORE_BIN,
         .args = {"--task", task, "--http_proxy", "DIRECT"},
         .env = tuvel_test::clean_env({{"TUVEL_PATH", dir_.path().string()},
                                       {"TUVEL_LOG_DIR", (dir_ / "logs").string()}})});
  }
  std::string log() { return tuvel_test::read_file(dir_ / "logs" / "tuvel-core.log"); }

  jobs::Scheduler scheduler_{db()};
};

TEST_F(WorkerMode, RunsTheStoredTaskInPlaceAndExitsWhenItIsDone) {
  add_pin(1, std::nullopt);
  exec("UPDATE pins SET tags = 'x|y|x'");
  const auto id = scheduler_.schedule(jobs::Job{jobs::job::TagsRebuild{}}.priority(1));
  ASSERT_TRUE(id);
  const auto run = run_worker(std::to_string(*id));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");  // the job reports no progress, and nothing else goes there
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(rows("SELECT name, pin_count FROM tags ORDER BY name"), (Rows{{"x", "2"}, {"y", "1"}}));
  EXPECT_NE(log().find("Worker process running task_id: " + std::to_string(*id)),
            std::string::npos);
}

TEST_F(WorkerMode, AFailedJobIsRecordedInItsRow) {
  auto task = scheduler_.new_task(jobs::Job{jobs::job::TagsRebuild{}}.priority(1));
  ASSERT_TRUE(task);
  task->data = R"({"type":"no_such_job"})";
  ASSERT_TRUE(db().create_task(*task));
  const auto run = run_worker(std::to_string(task->id));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(rows("SELECT status, run_count FROM tasks"), (Rows{{"3", "1"}}));
  EXPECT_NE(value("SELECT message FROM tasks").find("no_such_job"), std::string::npos);
}

// The library is the core's: one that is not there is not begun afresh either.
TEST_F(WorkerMode, ALibraryThatCannotBeOpenedEndsWithAPanicLine) {
  db_.reset();
  const auto file = dir_ / "database/tuvel.db";
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "unreadable");
    std::filesystem::remove(file);
    if (!missing) std::ofstream(file) << std::string(4096, 'x');
    const auto run = run_worker("5");
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "{\"State\":\"Panic\"}\n");
    EXPECT_EQ(std::filesystem::exists(file), !missing);
    const std::string text = log();
    EXPECT_NE(text.find("Failed to open library database: "), std::string::npos) << text;
    EXPECT_NE(text.find("Long task worker process panic guard hit, notify master process"),
              std::string::npos);
    std::filesystem::remove(dir_ / "logs" / "tuvel-core.log");
  }
}

}  // namespace
}  // namespace tuvel_library::testing
