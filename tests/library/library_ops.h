#pragma once

// A library on a real database file with a scheduler, an account holder, an API client (that
// sends nothing here), a full-text index and a hash tree but no task runner, so that what an
// operation queues stays in the queue for the test to read.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/account/api_client.h"
#include "library/context/context_builder.h"
#include "library/jobs/task_runner.h"
#include "library/library.h"
#include "library/store/library_db.h"

namespace tuvel_library::testing {

class LibraryOps : public LibraryDb {
 protected:
  LibraryOps() : scheduler_(db()), indexing_(*search::Indexing::open(dir_ / "index")) {
    library_.emplace(dir_.path(), builder().build(), nullptr);
  }

  ContextBuilder builder() {
    config::Config config(db(), Preferences(dir_.path()));
    Authenticator auth(db());
    auto client = make_api_client(config.hosts(), auth);
    return std::move(ContextBuilder(false, config)
                         .db(db())
                         .scheduler(scheduler_)
                         .indexing(indexing_)
                         .synchronizer(synchronizer_)
                         .auth(auth)
                         .client(client));
  }

  Library& lib() { return *library_; }

  // The job texts of the tasks queued since the last call, in order ("stored " or "memory "
  // before each).
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) {
      if (auto t = scheduler_.get_transient_task(*id)) {
        out.push_back("memory " + t->data);
      } else if (auto s = db().get_task(*id); s && *s) {
        out.push_back("stored " + (*s)->data);
      } else {
        out.push_back("unknown " + std::to_string(*id));
      }
    }
    return out;
  }

  std::int64_t add_board(const std::string& title, std::optional<std::int64_t> collection,
                         std::int32_t seq, std::int32_t collection_seq) {
    auto board = db().create_board(title, std::nullopt, 0, std::nullopt, collection, std::nullopt,
                                   seq, collection_seq, std::nullopt);
    EXPECT_TRUE(board) << board.error().text();
    return board ? board->id : 0;
  }

  void sign_in() {
    save_account();
    library_.emplace(dir_.path(), builder().build(), nullptr);
  }

  jobs::Scheduler scheduler_;
  search::Indexing indexing_;
  sync::Synchronizer synchronizer_{(dir_ / "sync.db").string(), db()};
  std::optional<Library> library_;
};

}  // namespace tuvel_library::testing
