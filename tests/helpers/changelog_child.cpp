// A core process that only consumes the change log, for the library tests that kill it:
//
//   changelog_child DATA_DIR KEY_DIR
//
// It opens the library of DATA_DIR as the core does (no task runner: the follow-up tasks stay
// stored), runs the change-log job once and prints each event its bus hands on as one line
// ("pin_created {"pin_id":"5"}"), then "done" once all are printed. It exits with status 1 and the error on a failure.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <future>

#include "fakes/dispatch_peer.h"
#include "library/account/authenticator.h"
#include "library/config/data_dir.h"
#include "library/context/context_builder.h"
#include "library/dispatch/logs.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/scheduler.h"
#include "library/store/database.h"
#include "rpc/json.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void say(const std::string& line) {
  static std::mutex mutex;
  const std::string text = line + "\n";
  std::lock_guard lock(mutex);
  if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    std::exit(1);
  }
}

// Reached once the bus has handed on the marker published after the job, and so every event
// before it.
std::promise<void> all_printed;

// The bus thread's end: each event as one line on standard output.
std::unique_ptr<tuvel_rpc::Peer> printing_peer() {
  return std::make_unique<tuvel_test::DispatchPeer>(
      [](std::string_view method, tuvel_rpc::Value params) {
        if (method == "pin_creation_failed") {
          all_printed.set_value();
          return;
        }
        say(std::string(method) + " " + tuvel_rpc::to_compact(params));
      });
}

}  // namespace

int main(int argc, char** argv) {
  namespace lib = tuvel_library;
  if (argc != 3) fail("usage: changelog_child DATA_DIR KEY_DIR");
  const std::filesystem::path data_dir = argv[1];
  auto db = lib::store::Database::open(lib::config::main_db_path(data_dir).string(), true,
                                       {.key_dir = std::filesystem::path(argv[2])});
  if (!db) fail(db.error().text());
  lib::config::Config config(*db, lib::Preferences(data_dir));
  lib::jobs::Scheduler scheduler(*db);
  lib::Context context = lib::ContextBuilder(false, config)
                             .db(*db)
                             .scheduler(scheduler)
                             .auth(lib::Authenticator(*db))
                             .event_bus(lib::event_loop::EventBus(printing_peer()))
                             .build();
  auto result = lib::jobs::logs::process_logs(context);
  if (!result) fail(result.error().text());
  context.event_bus().publish(
      lib::event_loop::Event{lib::event_loop::Event::PinCreationFailed{}});
  all_printed.get_future().wait();
  say("done");
  return 0;
}
