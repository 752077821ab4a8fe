#pragma once

// A signed-in, imported library (change-log triggers on, status synced) against the fake service
// and its sync server, with its task runner: what the sync job changes flows on through the
// change log into the hash tree as in the running core. The API client and the sync-server
// requests go through a transport of the test's own; images are pointed at a closed local port.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fakes/service/fake_service.h"
#include "fakes/service/sync_server.h"
#include "library/account/api_client.h"
#include "library/context/context_builder.h"
#include "library/dispatch/sync/sync_job.h"
#include "library/event_recorder.h"
#include "library/jobs/task_runner.h"
#include "library/store/library_db.h"
#include "library/sync/service_auth.h"
#include "library/util/hex.h"
#include "nuvolk/http_client/local_transport.h"

namespace tuvel_library::testing {

namespace fake = tuvel_test::service;

class SyncFixture : public LibraryDb {
 protected:
  SyncFixture() : scheduler_(db()) {
    ::setenv("TUVEL_SYNC_HOST", service_.host().c_str(), 1);
    ::setenv("TUVEL_IMG_HOST", "127.0.0.1:9", 1);
    ::setenv("TUVEL_AVATAR_HOST", "127.0.0.1:9", 1);
    // The client signs its token requests (a refresh) with the fake's key.
    ::setenv("TUVEL_CLIENT_KEY", std::string(fake::kClientKey).c_str(), 1);
    ::setenv("TUVEL_CLIENT_SECRET", std::string(fake::kClientSecret).c_str(), 1);
    EXPECT_TRUE(db().enable_triggers());
    const tuvel_nuvolk::models::Auth auth = signed_in_auth(service_);
    EXPECT_TRUE(Authenticator(db()).save_auth(auth));
    config::Config config(db(), Preferences(dir_.path()));
    EXPECT_TRUE(config.put_library_status(config::LibraryStatus{config::LibraryStatus::Synced{1}}));
    config::Hosts hosts = config.hosts();
    hosts.api_host = service_.host();
    const Authenticator holder(db());
    context_.emplace(ContextBuilder(false, config)
                         .db(db())
                         .scheduler(scheduler_)
                         .synchronizer(synchronizer_)
                         .indexing(*search::Indexing::open(dir_ / "index"))
                         .thumb_store(*thumbs::ThumbStore::open((dir_ / "thumbs.db").string()))
                         .file_hasher(*file_hasher::FileHasher::open((dir_ / "hash.db").string()))
                         .auth(holder)
                         .client(make_api_client(hosts, holder, local_.get()))
                         .event_bus(events_.bus())
                         .build());
    runner_ = std::make_unique<jobs::TaskRunner>(*context_);
  }
  ~SyncFixture() override {
    runner_.reset();
    ::unsetenv("TUVEL_SYNC_HOST");
    ::unsetenv("TUVEL_IMG_HOST");
    ::unsetenv("TUVEL_AVATAR_HOST");
    ::unsetenv("TUVEL_CLIENT_KEY");
    ::unsetenv("TUVEL_CLIENT_SECRET");
  }

  Context& context() { return *context_; }

  // One sync run on this thread, then everything it queued (the change log, the tree's jobs).
  jobs::JobResult sync() {
    auto r = jobs::sync::sync(*context_);
    runner_->join();
    return r;
  }
  // Runs until a run finds nothing changed (at most `runs`); the number of runs it took. What a
  // run writes goes through the change log like any edit, and the pushes it queues run against
  // the fake before the next run: those that wait for the runner's idle pass are handed to it
  // here, as that pass would.
  int sync_until_quiet(int runs = 5) {
    for (int i = 1; i <= runs; ++i) {
      for (const auto& row : rows("SELECT id FROM tasks WHERE name LIKE 'remote%'")) {
        scheduler_.push(std::stoll(row[0]));
      }
      runner_->join();
      const std::size_t before = service_.count("GET", "/hashtree/buckets");
      auto r = sync();
      EXPECT_TRUE(r) << r.error().text();
      // A quiet run asks for the root alone.
      if (service_.count("GET", "/hashtree/buckets") == before + 1) return i;
    }
    return -1;
  }

  // The local root in hexadecimal, read through a second handle on sync.db.
  std::string local_root() {
    hashtree::tree::HashTree tree(3, 32, (dir_ / "sync.db").string());
    auto root = tree.get_bucket({0, 0});
    return root ? util::to_hex((*root)[0]) : "(unreadable)";
  }

  fake::FakeService service_;
  fake::FakeSyncServer server_{service_};
  tuvel_nuvolk::testing::LocalTransport local_;
  jobs::Scheduler scheduler_;
  sync::Synchronizer synchronizer_{(dir_ / "sync.db").string(), db()};
  EventRecorder events_;
  std::optional<Context> context_;
  std::unique_ptr<jobs::TaskRunner> runner_;
};

}  // namespace tuvel_library::testing
