// A second process that runs one stored task of a library (a master-file task, or any other), for
// the library tests that kill it half-way and then run the task again:
//
//   masters_child DATABASE KEY_DIR MASTER_DIR TASK_ID [--killed-when-done]
//
// It runs as a worker process does (its progress lines on standard output), deletes the task's
// row when the job is done, prints "root <masters folder>" and exits 0; any other outcome exits 1.
// With --killed-when-done it ends itself with SIGKILL once the job is done, before the row is
// deleted: a process that dies between a job's commit and the end of its task.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/config/config.h"
#include "library/context/context_builder.h"
#include "library/jobs/dispatch.h"
#include "library/jobs/scheduler.h"
#include "library/store/database.h"
#include "library/util/flake.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tuvel_library;
  const bool killed_when_done = argc == 6 && std::string(argv[5]) == "--killed-when-done";
  if (argc != 5 && !killed_when_done) {
    fail("usage: masters_child DATABASE KEY_DIR MASTER_DIR TASK_ID [--killed-when-done]");
  }
  auto db = store::Database::open(argv[1], true, {.node = Flake::kWorkerNode, .key_dir = argv[2]});
  if (!db) fail(db.error().text());
  Preferences preferences(std::filesystem::path(argv[1]).parent_path());
  preferences.set_master_dir(argv[3]);
  config::Config config(*db, std::move(preferences));
  Context context = ContextBuilder(true, config).db(*db).scheduler(jobs::Scheduler(*db)).build();
  auto task = db->get_task(std::stoll(argv[4]));
  if (!task || !*task) fail("no such task");
  context.set_task(**task);
  auto outcome = jobs::run_job(context);
  if (!outcome) fail(outcome.error().text());
  if (!std::holds_alternative<jobs::JobOutcome::Done>(outcome->value)) fail("not done");
  if (killed_when_done) ::raise(SIGKILL);
  if (!db->delete_task((*task)->id)) fail("task row not deleted");
  std::printf("root %s\n", context.master_root().c_str());
  return 0;
}
