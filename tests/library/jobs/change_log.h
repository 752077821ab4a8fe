#pragma once

// A library database with the change-log triggers installed, and a core context over it (a
// scheduler without a runner, an account holder, an event bus whose events the test reads), for
// running the change-log job and reading what it produced.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "library/account/authenticator.h"
#include "library/context/context_builder.h"
#include "library/dispatch/logs.h"
#include "library/event_loop/event.h"
#include "library/event_recorder.h"
#include "library/store/library_db.h"

namespace tuvel_library::testing {

class ChangeLogDb : public LibraryDb {
 protected:
  ChangeLogDb() : scheduler_(db()) { EXPECT_TRUE(db().enable_triggers()); }

  // A core context (a worker's with `worker`); signed in or not as the stored account says.
  Context context(bool worker = false) {
    config::Config config(db(), Preferences(dir_.path()));
    return ContextBuilder(worker, config)
        .db(db())
        .scheduler(scheduler_)
        .auth(Authenticator(db()))
        .event_bus(recorder_.bus())
        .build();
  }

  void sign_in(bool in) {
    exec("DELETE FROM kvs WHERE k = 'auth'");
    if (!in) return;
    save_account();
  }

  // The events published since the last call: a marker published after them through the same
  // bus arrives after all of them.
  std::vector<std::string> published(Context& context) {
    context.event_bus().publish(event_loop::Event{event_loop::Event::PinCreationFailed{}});
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) {
      for (std::string& e : recorder_.take()) {
        if (e.starts_with("pin_creation_failed")) return out;
        out.push_back(std::move(e));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the marker event never arrived";
    return out;
  }

  jobs::Scheduler scheduler_;
  EventRecorder recorder_;
};

}  // namespace tuvel_library::testing
