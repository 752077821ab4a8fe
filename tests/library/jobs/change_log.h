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

#include "library/authenticator.h"
#include "library/context_builder.h"
#include "library/event_loop/event.h"
#include "library/event_recorder.h"
#include "library/jobs/logs.h"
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
    tuvel_nuvolk::models::Auth auth;
    auth.access_token = "a1";
    auth.refresh_token = "r1";
    auth.user_id = 42;
    auth.username = "someone";
    ASSERT_TRUE(Authenticator(db()).save_auth(auth));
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

  // The stored tasks in the order they were made: "<data> p<priority>".
  std::vector<std::string> stored_tasks() {
    std::vector<std::string> out;
    for (const auto& row : rows("SELECT data, priority FROM tasks ORDER BY id")) {
      out.push_back(row[0] + " p" + row[1]);
    }
    return out;
  }

  jobs::Scheduler scheduler_;
  EventRecorder recorder_;
};

}  // namespace tuvel_library::testing
