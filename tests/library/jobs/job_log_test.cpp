// What the job layer writes to the log. The logger is installed once per process, so every
// scenario runs in a child process of its own with a fresh database, and the log file is read
// once it has ended.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/panic.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"
#include "library/jobs/dispatch.h"
#include "library/jobs/job_context.h"
#include "library/jobs/scheduler.h"
#include "library/jobs/task_runner.h"
#include "library/store/database.h"

namespace tuvel_library::jobs {
namespace {

namespace fs = std::filesystem;
using models::Task;

// Runs job-layer scenarios in forked child processes and compares the log each leaves with the
// exact messages expected. The child installs the logger, opens a new database and runs the
// scenario; the parent waits for it to end, then reads the log file. Messages are picked by level,
// log target and thread name, so the child's thread must be named before the scenario starts. The
// checks on the text run in the parent, since memory changed in a child is not seen there.
constexpr std::string_view kRunner = "tuvel_library::task_runner";

// The log of `body`, run in a child process on a database of its own, on a thread named "main".
std::string log_of(const std::function<void(const store::Database&)>& body) {
  tuvel_test::TempDir dir;
  const pid_t pid = ::fork();
  if (pid == 0) {
    namespace log = tuvel_base::log;
    // Each setup step that can fail has its own exit code. _exit also skips destructors, so the
    // child never destroys its copy of `dir`, whose log the parent has yet to read.
    if (!log::init({.file = dir / "t.log", .root = log::Level::Debug})) ::_exit(2);
    tuvel_base::set_current_thread_name("main");
    auto db = store::Database::open((dir / "tuvel.db").string(), false, {.key_dir = dir / "key"});
    if (!db) ::_exit(3);
    // A scenario that reports failure ends the child with code 4, the only way it reaches the
    // parent.
    const bool ok = tuvel_base::run_reporting_failures([&] { body(*db); });
    ::_exit(ok ? 0 : 4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // EXPECT rather than ASSERT: the log is still read and returned, so the caller can print it. The
  // number shown is the raw wait status; on Linux, exit code 3 appears as 768.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return tuvel_test::read_file(dir / "t.log");
}

// A stored task with a known id.
Task store_task(const store::Database& db, std::int64_t id, const Job& job,
                std::int32_t run_count) {
  Task task = Task::default_task();
  task.id = id;
  task = Scheduler::init_task(std::move(task), job.priority(1));
  // Set after init_task, so the count under test is the one that gets stored.
  task.run_count = run_count;
  (void)db.create_task(task);
  return task;
}

// The result is captured by value, so the settings can outlive the argument and give the same
// answer on each run.
RunSettings answering(JobResult result) {
  return RunSettings{.run_job = [result](JobContext&) { return result; }};
}

// Compares whole messages, so extra text before or after the expected one is a mismatch.
bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::ranges::find(lines, line) != lines.end();
}

const JobError kError{JobError::Download{"http://img.example/a.jpg", "timeout"}};
const std::string kErrorDebug =
    R"(Download { url: "http://img.example/a.jpg", reason: "timeout" })";

TEST(JobLog, FailuresSuspensionsAndTasksGivenUp) {
  const std::string text = log_of([](const store::Database& db) {
    const Scheduler scheduler(db);
    JobContext context(JobContext::Handles{db, scheduler, nullptr, false});
    // Ten runs are already stored, and this failure is the eleventh: the warning says 11 runs
    // while the task printed beside it still shows run_count 10.
    store_task(db, 501, Job{job::FetchFile{1}}, 10);
    run_task(context, 501, answering(JobOutcome{JobOutcome::Failed{kError}}));
    store_task(db, 502, Job{job::FetchFile{2}}, 0);
    run_task(context, 502, answering(JobOutcome{JobOutcome::Suspended{kError}}));
    store_task(db, 503, Job{job::FetchFile{3}}, 5);
    // The catch lets the scenario go on to its later tasks when the panic leaves run_task. The
    // panicked task is expected to be dropped after 5 + 1 = 6 runs.
    try {
      run_task(context, 503,
               RunSettings{.run_job = [](JobContext&) -> JobResult { tuvel_base::panic("boom"); }});
    } catch (const tuvel_base::Panic&) {
    }
    auto transient = scheduler.schedule_transient(Job{job::Sync{}}.run());
    run_task(context, *transient, answering(JobOutcome{JobOutcome::Suspended{kError}}));
    // No task 504 was stored, so this run must end in the "Task not found" warning, whatever its
    // settings would answer.
    run_task(context, 504, answering(JobOutcome{JobOutcome::Done{}}));
  });
  const auto errors = tuvel_test::log_messages(text, "ERROR", kRunner, "main");
  const auto warnings = tuvel_test::log_messages(text, "WARN", kRunner, "main");
  const std::string t501 =
      R"(Task{ id: 501, name: fetch_file, data: {"pin_id":"1","type":"fetch_file"}, run_count: 10 })";
  const std::string t502 =
      R"(Task{ id: 502, name: fetch_file, data: {"pin_id":"2","type":"fetch_file"}, run_count: 0 })";
  const std::string t503 =
      R"(Task{ id: 503, name: fetch_file, data: {"pin_id":"3","type":"fetch_file"}, run_count: 5 })";
  EXPECT_TRUE(has(errors, "Job failed: " + t501 + ", Error: " + kErrorDebug)) << text;
  EXPECT_TRUE(has(warnings, "Task dropped after 11 runs: " + t501)) << text;
  EXPECT_TRUE(has(errors, "Job suspended: " + t502 + ", Reason: " + kErrorDebug)) << text;
  EXPECT_TRUE(has(errors, "worker thread panic guard hit, cleanup task")) << text;
  EXPECT_TRUE(has(warnings, "Task dropped after 6 runs: " + t503)) << text;
  // The transient task's id is chosen by the scheduler, so the message is matched by its two ends
  // and the name. A suspended transient task is logged as failed, not as suspended.
  EXPECT_EQ(std::ranges::count_if(errors,
                                  [](const std::string& m) {
                                    return m.starts_with("Job failed: Task{ ") &&
                                           m.find("name: sync") != m.npos &&
                                           m.ends_with(", Error: " + kErrorDebug);
                                  }),
            1)
      << text;
  EXPECT_TRUE(has(warnings, "Task not found")) << text;
  // Tasks 501 and 503 dropped and 504 not found make three, so neither suspended task may add a
  // warning.
  EXPECT_EQ(warnings.size(), 3u) << text;
}

TEST(JobLog, DispatchNamesWhatItCouldNotRun) {
  const std::string text = log_of([](const store::Database& db) {
    const Scheduler scheduler(db);
    JobContext context(JobContext::Handles{db, scheduler, nullptr, false});
    // A Job always carries its pin_id, so a valid task is stored first and its data then replaced
    // with text that lacks the field.
    Task bad = store_task(db, 602, Job{job::RemoteCreatePin{6}}, 0);
    (void)db.update_task(602, [&] {
      bad.data = R"({"type":"remote_create_pin"})";
      return bad;
    }());
    run_task(context, 602);
    store_task(db, 603, Job{job::UpdateBoardCovers{7}}, 0);
    run_task(context, 603);
    Task long_task = store_task(db, 604, Job{job::InitialFetchThumbs{}}, 0);
    // With the context's last flag false there is no worker process, so the long task must be
    // deferred rather than run.
    long_task.is_long = 1;
    (void)db.update_task(604, long_task);
    run_task(context, 604);
  });
  const auto errors = tuvel_test::log_messages(text, "ERROR", kRunner, "main");
  EXPECT_TRUE(has(
      errors,
      R"(Error parse job json: Error("missing field `pin_id`"), data: {"type":"remote_create_pin"})"))
      << text;
  EXPECT_TRUE(has(errors, R"(Job failed: Json(Error("missing field `pin_id`")))")) << text;
  EXPECT_TRUE(
      has(tuvel_test::log_messages(text, "INFO", "tuvel_library::jobs::update_board", "main"),
          "Update board covers: 7"))
      << text;
  EXPECT_TRUE(has(tuvel_test::log_messages(text, "DEBUG", kRunner, "main"),
                  R"(run task: {"board_id":"7","type":"update_board_covers"})"))
      << text;
  EXPECT_TRUE(has(
      tuvel_test::log_messages(text, "WARN", kRunner, "main"),
      R"(No worker process to run a long task in, deferred: Task{ id: 604, name: initial_fetch_thumbs, data: {"type":"initial_fetch_thumbs"}, run_count: 0 })"))
      << text;
}

TEST(JobLog, TransientTasksListedAndGivenUp) {
  const std::string text = log_of([](const store::Database& db) {
    const Scheduler scheduler(db);
    JobContext worker(JobContext::Handles{db, scheduler, nullptr, true});
    (void)scheduler.schedule_transient(Job{job::Sync{}}.run());
    scheduler.print_transient_tasks();
    TaskRunner runner(
        worker,
        TaskRunner::Options{.threads = 3, .run = answering(JobOutcome{JobOutcome::Retry{30}})});
    // The task shows up as waiting once its Retry answer has been handled. Joining earlier could
    // end the runner before that.
    while (scheduler.waiting_transient_tasks().empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    runner.join();
  });
  const auto info = tuvel_test::log_messages(text, "INFO", "tuvel_library::scheduler", "main");
  ASSERT_EQ(info.size(), 3u) << text;
  EXPECT_EQ(info[0], "remaining transient tasks =====================");
  // The id is taken from the start of the line, before the first colon, and must then appear again
  // inside the task text and in the warning.
  const std::string id = info[1].substr(0, info[1].find(':'));
  EXPECT_TRUE(info[1].starts_with(id + ": Task { id: " + id + R"(, name: "sync", key: ")"))
      << info[1];
  EXPECT_EQ(info[2], std::string(47, '='));
  EXPECT_TRUE(has(tuvel_test::log_messages(text, "INFO", kRunner, "main"),
                  "Starting Task Runner, worker: true, thread: 3"))
      << text;
  EXPECT_TRUE(has(tuvel_test::log_messages(text, "WARN", kRunner, "main"),
                  "Transient task given up: Task{ id: " + id +
                      R"(, name: sync, data: {"type":"sync"}, run_count: 0 })"))
      << text;
}

}  // namespace
}  // namespace tuvel_library::jobs
