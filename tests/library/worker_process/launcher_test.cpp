// The core's side of a worker process, with real child processes: small scripts that stand in for
// the program (so the test sees their command line and decides what they print), and the real
// tuvel-core in worker mode.

#include "library/worker_process/launcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fakes/child_process.h"
#include "fakes/test_log.h"
#include "library/context/context_builder.h"
#include "library/event_recorder.h"
#include "library/jobs/dispatch.h"
#include "library/jobs/task_runner.h"
#include "library/store/library_db.h"
#include "library/worker_process/task_lock.h"

namespace tuvel_library::worker_process {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using tuvel_nuvolk::proxy::Proxy;

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Ended and reaped: no process, not even a zombie, has the id.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class LauncherTest : public testing::LibraryDb {
 protected:
  LauncherTest() : scheduler_(db()) { tuvel_test::use_test_log(); }

  // A core context whose long tasks start `program` with an HTTP proxy.
  Context context(const fs::path& program) {
    Preferences preferences(dir_.path());
    preferences.set_log_dir((dir_ / "logs").string());
    config::Config config(db(), std::move(preferences));
    auto launcher = std::make_shared<Launcher>(
        program, [](const tuvel_nuvolk::http::Uri&) { return Proxy::http("127.0.0.1:3128"); });
    return ContextBuilder(false, config)
        .db(db())
        .scheduler(scheduler_)
        .event_bus(recorder_.bus())
        .launcher(std::move(launcher))
        .build();
  }

  std::int64_t long_task(const jobs::Job& job) {
    auto id = scheduler_.schedule(job.priority(1).with_long(true));
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or(0);
  }

  // A stand-in for the program: notes its command line, environment and id, appends its task id
  // to "started", then runs `body`; `wait_for NAME` waits until the test makes that file.
  fs::path script(const std::string& body) {
    const std::string d = dir_.path().string();
    return tuvel_test::write_script(
        dir_ / "worker.sh",
        "D='" + d + "'\n" +
            "printf '%s\\n' \"$0\" \"$@\" > \"$D/argv\"\n"
            "env | grep -E '^TUVEL_(PATH|Path|LOG_DIR|MASTER_DIR|USE_CUSTOM_DNS|"
            "IGNORE_SYSTEM_PROXY|FILENAME_AS_DESC|KEPT|PARENT_PID)=' | sort > \"$D/env\"\n"
            "echo $$ > \"$D/pid\"\n"
            // What a program started by it inherits: the standard three only (ls's own listing
            // of the folder aside).
            "ls /proc/self/fd | tr '\\n' ' ' > \"$D/fds\"\n"
            "readlink /proc/$$/fd/0 /proc/$$/fd/2 > \"$D/std\"\n"
            "echo \"$2\" >> \"$D/started\"\n"
            "wait_for() { while [ ! -e \"$D/$1\" ]; do sleep 0.01; done; }\n" +
            body);
  }

  void touch(const std::string& name) { std::ofstream(dir_ / name) << ""; }
  Strings lines_of(const std::string& name) {
    Strings out;
    std::ifstream in(dir_ / name);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  pid_t child_pid() {
    EXPECT_TRUE(eventually([&] { return !lines_of("pid").empty(); }));
    return static_cast<pid_t>(std::stol(lines_of("pid").at(0)));
  }

  // The events published so far, after a marker of the test's own has come through the bus.
  Strings published(Context& ctx) {
    ctx.event_bus().publish(event_loop::Event{event_loop::Event::PinCreationFailed{}});
    Strings out;
    EXPECT_TRUE(eventually([&] {
      for (std::string& e : recorder_.take()) {
        if (e.starts_with("pin_creation_failed")) return true;
        out.push_back(std::move(e));
      }
      return false;
    }));
    return out;
  }

  jobs::Scheduler scheduler_;
  testing::EventRecorder recorder_;
};

TEST_F(LauncherTest, ALongTaskRunsInAChildWhoseProgressLinesBecomeTheTasksEvents) {
  ::setenv("TUVEL_Path", "/elsewhere", 1);  // the child's folders are the core's own
  ::setenv("TUVEL_KEPT", "1", 1);
  const fs::path program = script(R"(wait_for go
printf '%s\n' '{"Progress":{"total":3,"done":5,"offset":0,"error":null}}' '' 'not json' \
  '{"Other":1}' '{"Progress":{"total":10,"done":4,"offset":7}}'
printf '%s\r\n' '{"Progress":{"total":1,"done":1,"offset":0,"error":"e"}}'
printf '%s\n' '{"State":"Ok"}'
)");
  Context ctx = context(program);
  const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  // A descriptor of the core's that is not closed on exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  jobs::run_task(ctx, id);
  ::close(stray);
  ::unsetenv("TUVEL_Path");
  ::unsetenv("TUVEL_KEPT");

  const pid_t pid = child_pid();
  EXPECT_EQ(lines_of("argv"), (Strings{program.string(), "--task", std::to_string(id),
                                       "--http_proxy", "PROXY 127.0.0.1:3128"}));
  ASSERT_TRUE(eventually([&] { return lines_of("std").size() == 2; }));
  EXPECT_EQ(lines_of("fds"), Strings{"0 1 2 3 "});
  // Standard input is empty, standard error the core's own.
  std::error_code ec;
  EXPECT_EQ(lines_of("std"),
            (Strings{"/dev/null", fs::read_symlink("/proc/self/fd/2", ec).string()}));
  const std::string d = dir_.path().string();
  EXPECT_EQ(lines_of("env"),
            (Strings{"TUVEL_FILENAME_AS_DESC=true", "TUVEL_IGNORE_SYSTEM_PROXY=true",
                     "TUVEL_KEPT=1", "TUVEL_LOG_DIR=" + d + "/logs", "TUVEL_MASTER_DIR=" + d,
                     "TUVEL_PARENT_PID=" + std::to_string(::getpid()), "TUVEL_PATH=" + d,
                     "TUVEL_USE_CUSTOM_DNS=false"}));
  // Handed over: the row stays as it was, the task counts as running and holds the slot.
  EXPECT_EQ(value("SELECT status || ' ' || run_count FROM tasks WHERE id = " + std::to_string(id)),
            "0 0");
  EXPECT_TRUE(ctx.is_running(id));
  EXPECT_TRUE(ctx.is_long_task_running());
  EXPECT_NE(tuvel_test::test_log_text().find("Worker process started: " + std::to_string(pid)),
            std::string::npos);

  touch("go");
  ASSERT_TRUE(eventually([&] { return !ctx.is_long_task_running(); }));
  EXPECT_FALSE(ctx.is_running(id));
  const std::string task = std::to_string(id);
  EXPECT_EQ(published(ctx),
            (Strings{
                R"(task_progress {"done":5,"error":null,"name":"tags_rebuild","task_id":")" + task +
                    R"(","total":5})",
                R"(task_progress {"done":4,"error":null,"name":"tags_rebuild","task_id":")" + task +
                    R"(","total":10})",
                R"(task_progress {"done":1,"error":"e","name":"tags_rebuild","task_id":")" + task +
                    R"(","total":1})",
            }));
  const std::string log = tuvel_test::test_log_text();
  EXPECT_EQ(tuvel_test::test_log_count("Invalid worker message: "), 3u) << log;
  EXPECT_NE(log.find("Worker process terminated: " + std::to_string(pid)), std::string::npos);
  EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child was not reaped";
}

// "Panic", or output the reader cannot take, frees the task while the child still runs; what
// follows is not read, and the child is reaped once it ends.
TEST_F(LauncherTest, APanicLineOrOutputThatIsNotUtf8FreesTheTaskAtOnce) {
  struct Case {
    std::string name;
    std::string first_line;  // a printf format
    std::string logged;
  };
  const Case cases[] = {
      {"panic", R"({"State":"Panic"}\n)", "Worker process paniced"},
      // The reader's failure itself ("failed reading from worker process") goes to the failure
      // hook.
      {"not UTF-8", R"(\377\n)",
       "Long task thread panic guard hit, cleanup long task running lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "pid");
    fs::remove(dir_ / "go");
    const fs::path program = script("printf '" + c.first_line + R"(%s\n' \
  '{"Progress":{"total":9,"done":9,"offset":0,"error":null}}'
wait_for go
)");
    Context ctx = context(program);
    const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
    jobs::run_task(ctx, id);
    const pid_t pid = child_pid();
    ASSERT_TRUE(eventually([&] { return !ctx.is_long_task_running(); }));
    EXPECT_FALSE(ctx.is_running(id));
    EXPECT_FALSE(gone(pid));
    EXPECT_EQ(published(ctx), Strings{});
    EXPECT_EQ(tuvel_test::test_log_count(c.logged), 1u);
    touch("go");
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the child was not reaped";
  }
}

TEST_F(LauncherTest, OneLongTaskRunsAtATimeAndTheOtherWaitsUnchanged) {
  Context ctx = context(script("wait_for go\n"));
  const std::int64_t first = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  const std::int64_t second = long_task(jobs::Job{jobs::job::CheckPinState{}});
  // Both at the same moment, each on its own copy of the context as the runner's threads are:
  // exactly one gets the slot.
  const auto a_context = ctx.clone();
  const auto b_context = ctx.clone();
  std::thread a([&] { jobs::run_task(*a_context, first); });
  std::thread b([&] { jobs::run_task(*b_context, second); });
  a.join();
  b.join();
  ASSERT_TRUE(eventually([&] { return lines_of("started").size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Strings started = lines_of("started");
  ASSERT_EQ(started.size(), 1u);
  const std::int64_t running = std::stoll(started[0]);
  const std::int64_t waiting = running == first ? second : first;
  EXPECT_TRUE(ctx.is_running(running));
  // Deferred: the row as it was, no longer marked running.
  EXPECT_FALSE(ctx.is_running(waiting));
  EXPECT_EQ(
      value("SELECT status || ' ' || run_count FROM tasks WHERE id = " + std::to_string(waiting)),
      "0 0");

  touch("go");
  ASSERT_TRUE(eventually([&] { return !ctx.is_long_task_running(); }));
  jobs::run_task(ctx, waiting);
  EXPECT_TRUE(eventually([&] { return lines_of("started").size() == 2; }));
  EXPECT_EQ(lines_of("started").back(), std::to_string(waiting));
  EXPECT_TRUE(eventually([&] { return !ctx.is_long_task_running() && !ctx.is_running(waiting); }));
}

// A worker that outlived its core holds the task's lock: the next core leaves the task to it.
TEST_F(LauncherTest, ATaskThatAWorkerStillRunsIsDeferredUntilThatWorkerHasEnded) {
  Context ctx = context(script(""));
  const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  auto held = TaskLock::take(dir_.path(), id);
  ASSERT_TRUE(held && *held);
  // Another task's lock is another byte: it does not stand in the way.
  auto other = TaskLock::take(dir_.path(), id + 1);
  ASSERT_TRUE(other && *other);
  jobs::run_task(ctx, id);
  EXPECT_EQ(value("SELECT status || ' ' || run_count FROM tasks WHERE id = " + std::to_string(id)),
            "0 0");
  EXPECT_FALSE(ctx.is_running(id));
  EXPECT_FALSE(ctx.is_long_task_running());
  EXPECT_FALSE(fs::exists(dir_ / "started"));
  EXPECT_EQ(tuvel_test::test_log_count("Task still run by a worker process, deferred: " +
                                       std::to_string(id)),
            1u);

  held->reset();
  jobs::run_task(ctx, id);
  EXPECT_TRUE(eventually([&] { return !ctx.is_long_task_running() && !ctx.is_running(id); }));
  EXPECT_EQ(lines_of("started"), Strings{std::to_string(id)});
}

TEST_F(LauncherTest, AProgramThatCannotStartFailsTheTaskAndFreesTheSlot) {
  Context ctx = context(dir_ / "no-such-program");
  const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  jobs::run_task(ctx, id);
  EXPECT_EQ(value("SELECT status || ' ' || run_count FROM tasks WHERE id = " + std::to_string(id)),
            "3 1");
  EXPECT_EQ(value("SELECT message FROM tasks"), "No such file or directory");
  EXPECT_NE(tuvel_test::test_log_text().find(
                "failed to start worker process: No such file or directory (os error 2)"),
            std::string::npos);
  EXPECT_FALSE(ctx.is_running(id));
  EXPECT_FALSE(ctx.is_long_task_running());
}

// A worker process that got through its task has stored what follows it (the next link of a
// chain) in the tasks table: the core's runner starts that as soon as the worker ends, not at its
// next look at the table, an hour away here.
TEST_F(LauncherTest, WhatAWorkerStoredBeforeItEndedStartsAtOnce) {
  Context ctx = context(script("wait_for go\n"));
  std::atomic<bool> follow_up_ran = false;
  jobs::TaskRunner runner(ctx, jobs::TaskRunner::Options{
                                   .run = {.run_job = [&](jobs::JobContext& c) -> jobs::JobResult {
                                     if (c.current_task().name != "fetch_thumb")
                                       return jobs::run_job(c);
                                     follow_up_ran = true;
                                     return jobs::JobOutcome{jobs::JobOutcome::Done{}};
                                   }},
                                   .idle_interval = std::chrono::hours(1)});
  const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  ASSERT_TRUE(eventually([&] { return lines_of("started").size() == 1; }));
  // What the worker writes before it ends, in one transaction: its own row goes, the next
  // link is stored for the core.
  auto next = scheduler_.new_task(jobs::Job{jobs::job::FetchThumb{1}}.priority(4));
  ASSERT_TRUE(next);
  ASSERT_TRUE(db().immediate_transaction([&](store::Connection& conn) {
    auto deleted = store::Database::delete_task_with_conn(conn, id);
    return deleted ? store::Database::create_task_with_conn(conn, *next) : deleted;
  }));
  touch("go");
  EXPECT_TRUE(eventually([&] { return follow_up_ran.load(); }));
  EXPECT_EQ(lines_of("started").size(), 1u);
}

// The real program in worker mode runs the task on the same library and records its outcome.
TEST_F(LauncherTest, TheProgramInWorkerModeRunsTheTaskOnTheSameLibrary) {
  add_pin(1, std::nullopt);
  add_pin(2, std::nullopt);
  exec("UPDATE pins SET tags = 'a|b' WHERE id = 1; UPDATE pins SET tags = 'b' WHERE id = 2");
  Context ctx = context(TUVEL_CORE_BIN);
  const std::int64_t id = long_task(jobs::Job{jobs::job::TagsRebuild{}});
  jobs::run_task(ctx, id);
  ASSERT_TRUE(eventually([&] { return !ctx.is_long_task_running(); }));
  EXPECT_FALSE(ctx.is_running(id));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  EXPECT_EQ(rows("SELECT name, pin_count FROM tags ORDER BY name"),
            (testing::Rows{{"a", "1"}, {"b", "2"}}));
  const std::string log = tuvel_test::read_file(dir_ / "logs" / "tuvel-core.log");
  EXPECT_NE(log.find("Worker process running task_id: " + std::to_string(id)), std::string::npos)
      << log;

  // A job that reports its progress: each report of the child is the task's event in the core.
  const std::int64_t clearing = long_task(jobs::Job{jobs::job::ClearMasters{1}});
  jobs::run_task(ctx, clearing);
  ASSERT_TRUE(eventually([&] { return !ctx.is_running(clearing); }));
  EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
  const auto with_done = [&](int done) {
    return R"(task_progress {"done":)" + std::to_string(done) +
           R"(,"error":null,"name":"clear_masters","task_id":")" + std::to_string(clearing) +
           R"(","total":2})";
  };
  EXPECT_EQ(published(ctx), (Strings{with_done(0), with_done(2), with_done(2)}));
}

}  // namespace
}  // namespace tuvel_library::worker_process
