// tuvel-core started with a task id: it runs that stored task on the library of its folders,
// records the outcome in the task's row, writes only message lines on standard output and exits.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fakes/child_process.h"
#include "fakes/line_child.h"
#include "library/jobs/scheduler.h"
#include "library/store/library_db.h"
#include "library/worker_process/task_lock.h"

namespace tuvel_library::testing {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

// Ended: no process has the id, or only its exit status is left.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t name_end = text.rfind(") ");
  return name_end == std::string::npos || text.size() < name_end + 3 || text[name_end + 2] == 'Z' ||
         text[name_end + 2] == 'X';
}

bool eventually_ended(pid_t pid) {
  for (int i = 0; i < 2000 && !ended(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ended(pid);
}

class WorkerMode : public LibraryDb {
 protected:
  Env env(Env extra = {}) {
    extra.emplace_back("TUVEL_PATH", dir_.path().string());
    extra.emplace_back("TUVEL_LOG_DIR", (dir_ / "logs").string());
    return tuvel_test::clean_env(std::move(extra));
  }
  tuvel_test::ChildResult run_worker(const std::string& task, Env extra = {},
                                     bool output_closed = false) {
    return tuvel_test::run_child({.program = TUVEL_CORE_BIN,
                                  .args = {"--task", task, "--http_proxy", "DIRECT"},
                                  .env = env(std::move(extra)),
                                  .output_closed = output_closed});
  }
  std::string log() { return tuvel_test::read_file(dir_ / "logs" / "tuvel-core.log"); }
  // Pins whose files lie outside the library, at `files`.
  void add_local_pins(const std::vector<fs::path>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      add_pin(static_cast<std::int64_t>(i) + 1, std::nullopt);
      exec("UPDATE pins SET file_location = 0, file_url = '" + files[i].string() +
           "' WHERE id = " + std::to_string(i + 1));
    }
  }
  std::string task_state(std::int64_t id) {
    return value("SELECT status || ' ' || run_count FROM tasks WHERE id = " + std::to_string(id));
  }
  std::size_t files_in(const fs::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      ++n;
    }
    return n;
  }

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

// A worker that must not do its task leaves it as it was, for the next core: its core ended
// before the worker could tie itself to it, or while it ran (the pipe of its messages has no
// reader), or another worker runs the task already.
TEST_F(WorkerMode, AWorkerWhoseCoreHasGoneOrWhoseTaskRunsElsewhereLeavesTheTask) {
  std::vector<fs::path> files;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    files.push_back(dir_ / "in" / name);
    fs::create_directories(files.back().parent_path());
    std::ofstream(files.back()) << "picture " << name;
  }
  add_local_pins(files);
  struct Case {
    std::string name;
    Env env;
    bool lock_held = false;
    bool output_closed = false;
    int status = 0;
    std::string logged;
  };
  const Case cases[] = {
      // Its parent is the test, not process 1.
      {.name = "its core ended before",
       .env = {{"TUVEL_PARENT_PID", "1"}},
       .logged = "The core process 1 that started this worker has ended"},
      {.name = "nobody reads its messages",
       .output_closed = true,
       .status = 101,
       .logged = "Cannot write to the parent process: Broken pipe (os error 32)"},
      {.name = "another worker runs the task",
       .lock_held = true,
       .logged = " is run by another worker process"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir_ / "out" / c.name;
    const auto id = scheduler_.schedule(
        jobs::Job{jobs::job::ExportPins{{1, 2}, out.string()}}.priority(1).with_long(true));
    ASSERT_TRUE(id);
    std::optional<worker_process::TaskLock> other;
    if (c.lock_held) {
      auto taken = worker_process::TaskLock::take(dir_.path(), *id);
      ASSERT_TRUE(taken && *taken);
      other = std::move(*taken);
    }
    const auto run = run_worker(std::to_string(*id), c.env, c.output_closed);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(task_state(*id), "0 0");
    EXPECT_EQ(files_in(out), 0u);
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
  }
}

// A core killed outright: the worker it started ends with it, even in the middle of its job.
TEST_F(WorkerMode, AWorkerEndsWithTheCoreThatStartedIt) {
  // Reading the picture waits for a writer that never comes: the export goes on until stopped.
  const fs::path fifo = dir_ / "picture.jpg";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  add_local_pins({fifo});
  const auto id = scheduler_.schedule(
      jobs::Job{jobs::job::ExportPins{{1}, (dir_ / "out").string()}}.priority(1).with_long(true));
  ASSERT_TRUE(id);
  // A stand-in for the core: starts the worker as the core does, names it and waits for it.
  const fs::path core = tuvel_test::write_script(
      dir_ / "core.sh", std::string("export TUVEL_PARENT_PID=$$\n'") + TUVEL_CORE_BIN +
                            "' --task " + std::to_string(*id) + " --http_proxy DIRECT &\n" +
                            "echo $!\nwait\n");
  tuvel_test::LineChild parent(core.string(), {}, env());
  const pid_t worker = static_cast<pid_t>(std::stol(parent.line()));
  // Its first progress line: the export has begun.
  EXPECT_TRUE(parent.line().starts_with(R"({"Progress":)")) << log();
  parent.kill9();
  EXPECT_TRUE(eventually_ended(worker)) << log();
  if (!ended(worker)) ::kill(worker, SIGKILL);
  EXPECT_EQ(task_state(*id), "0 0");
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
