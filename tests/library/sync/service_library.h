#pragma once

// A library signed in to the fake service: its database, a scheduler without a runner, the API
// client pointed at the fake (its key, secret and the account's pair), the hash tree, an event
// bus the test reads; and a stored task to run a job as.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/service/fake_service.h"
#include "fakes/test_log.h"
#include "library/account/api_client.h"
#include "library/account/authenticator.h"
#include "library/context/context_builder.h"
#include "library/event_recorder.h"
#include "library/jobs/job.h"
#include "library/store/library_db.h"
#include "library/sync/service_auth.h"
#include "library/sync/synchronizer.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_library::testing {

namespace fake = tuvel_test::service;

class ServiceLibrary : public LibraryDb {
 protected:
  ServiceLibrary() : scheduler_(db()), sync_((dir_ / "database/sync.db").string(), db()) {
    tuvel_test::use_test_log();
    const tuvel_nuvolk::models::Auth auth = signed_in_auth(service_);
    EXPECT_TRUE(Authenticator(db()).save_auth(auth));
  }

  Context context() {
    ::setenv("TUVEL_API_HOST", service_.host().c_str(), 1);
    ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
    ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
    const Authenticator auth(db());
    auto client = make_api_client(config::Hosts::builtin(), auth, local_.get());
    ::unsetenv("TUVEL_API_HOST");
    config::Config config(db(), Preferences(dir_.path()));
    return ContextBuilder(false, config)
        .db(db())
        .scheduler(scheduler_)
        .auth(auth)
        .client(client)
        .synchronizer(sync_)
        .event_bus(recorder_.bus())
        .build();
  }

  // The context running `job` as a stored task (priority 1: not queued), with this progress.
  Context as_task(const jobs::Job& job, const std::string& progress = "",
                  std::int32_t run_count = 0) {
    Context ctx = context();
    auto id = scheduler_.schedule(job.priority(1));
    EXPECT_TRUE(id) << id.error().text();
    exec("UPDATE tasks SET progress = '" + progress +
         "', run_count = " + std::to_string(run_count) + " WHERE id = " + std::to_string(*id));
    auto task = db().get_task(*id);
    EXPECT_TRUE(task && *task);
    ctx.set_task(**task);
    return ctx;
  }

  std::size_t triggers() {
    return std::stoul(
        value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
              "name LIKE 'log_%'"));
  }

  fake::FakeService service_;
  tuvel_nuvolk::testing::LocalTransport local_;
  jobs::Scheduler scheduler_;
  sync::Synchronizer sync_;
  EventRecorder recorder_;
};

}  // namespace tuvel_library::testing
