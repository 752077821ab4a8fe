// The first import against the fake service: the account's collections, boards (pages of 100)
// and pins (pages of 100 after the saved offset) into the library, the triggers before the
// status, the follow-up jobs stored once and run in this process, one import at a time; the
// per-pin chain goes on only after a complete run; and after the import an edit reaches the
// search index and the hash tree through the change log.

#include "library/dispatch/sync/initial_sync.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <variant>

#include "library/dispatch/logs.h"
#include "library/dispatch/sync/initial_pins.h"
#include "library/jobs/dispatch.h"
#include "library/search/indexing.h"
#include "library/store/pin_changes.h"
#include "library/store/pin_query.h"
#include "library/sync/service_library.h"
#include "library/util/time.h"

namespace tuvel_library::jobs::initial_sync {
namespace {

namespace svc = tuvel_test::service;
using Strings = std::vector<std::string>;

class InitialImport : public testing::ServiceLibrary {
 protected:
  InitialImport() { ::unsetenv("TUVEL_SKIP_THUMBS"); }

  // 99 boards besides the default one (so the second board page comes back empty), the first
  // two in a collection, and `pins` pins spread over the first board, the second and the
  // default board.
  void account(int pins) {
    for (int i = 0; i < 99; ++i)
      boards_.push_back(service_.add_board({.title = "b" + std::to_string(i)}));
    service_.add_collection({.title = "Travel", .board_ids = {boards_[1], boards_[0]}});
    const std::int64_t homes[] = {boards_[0], boards_[1], service_.default_board_id()};
    for (int i = 0; i < pins; ++i) {
      service_.add_pin({.board_id = homes[i % 3], .raw_text = "pin " + std::to_string(i)});
    }
  }

  Strings queries(const std::string& path) {
    Strings out;
    for (const auto& r : service_.requests()) {
      if (r.path == path) out.push_back(r.query);
    }
    return out;
  }

  std::string status() { return value("SELECT v FROM kvs WHERE k = 'config.library.status'"); }

  std::vector<std::int64_t> boards_;
};

bool is_done(const JobResult& r) { return r && std::holds_alternative<JobOutcome::Done>(r->value); }

TEST_F(InitialImport, ImportsTheAccountPageByPageThenStoresTriggersFollowUpsAndStatus) {
  account(250);
  Context ctx = as_task(Job{job::InitialSync{}});
  const JobResult r = initial_sync(ctx);
  ASSERT_TRUE(is_done(r)) << (r ? "" : r.error().text());

  EXPECT_EQ(value("SELECT count(*) FROM pins"), "250");
  EXPECT_EQ(value("SELECT count(DISTINCT remote_id) FROM pins"), "250");
  EXPECT_EQ(value("SELECT count(*) FROM boards WHERE remote_id IS NOT NULL"), "99");
  EXPECT_EQ(value("SELECT count(*) FROM pins WHERE board_id IS NULL"), "83");  // default board
  EXPECT_EQ(
      value("SELECT collection_seq FROM boards WHERE remote_id = " + std::to_string(boards_[1])),
      "2");
  const Strings pins = queries("/users/42/raw_pins");
  ASSERT_EQ(pins.size(), 3u);
  EXPECT_TRUE(pins[0].starts_with("since=0&limit=100")) << pins[0];
  EXPECT_EQ(queries("/users/42/raw_boards").size(), 2u);

  EXPECT_GT(triggers(), 0u);
  EXPECT_TRUE(status().find("synced") != std::string::npos) << status();
  EXPECT_TRUE(ctx.run_tasks()) << "the follow-up jobs must run in this process";
  EXPECT_EQ(
      stored_tasks(),
      (Strings{R"({"type":"initial_sync"} p1)", R"({"type":"tags_rebuild"} p1)",
               R"({"type":"index_rebuild"} p2)", R"({"type":"hash_tree_rebuild"} p3)",
               R"({"type":"file_hash_rebuild"} p4)", R"({"type":"initial_make_thumbs"} p4)"}));

  // Imported once: a later run asks the service nothing and stores nothing.
  const std::size_t requests = service_.requests().size();
  Context again = context();
  EXPECT_TRUE(is_done(initial_sync(again)));
  EXPECT_EQ(service_.requests().size(), requests);
  EXPECT_EQ(stored_tasks().size(), 6u);
}

// The boards' counts stand for the total while pages come; the end shows the pins imported.
TEST_F(InitialImport, TheLastProgressIsThePinsImported) {
  account(250);
  Context ctx = as_task(Job{job::InitialSync{}});
  ASSERT_TRUE(is_done(initial_sync(ctx)));
  // The bus hands events over on a thread of its own: wait for the one that ends the task, whose
  // count is its total.
  const auto ends = [](const std::string& e) {
    std::smatch m;
    static const std::regex kCounts(R"re("done":(\d+),.*"total":(\d+)\})re");
    return std::regex_search(e, m, kCounts) && m[1] == m[2];
  };
  std::string last;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!ends(last) && std::chrono::steady_clock::now() < end) {
    for (const std::string& e : recorder_.take()) {
      if (e.find("initial_sync") != std::string::npos) last = e;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(last.find(R"("done":250,)"), std::string::npos) << last;
  EXPECT_NE(last.find(R"("total":250})"), std::string::npos) << last;
}

TEST_F(InitialImport, AResumedRunFetchesAfterTheSavedOffsetAndCountsOnFromTheSavedDone) {
  account(3);
  Context ctx =
      as_task(Job{job::InitialSync{}}, R"({"total":500,"done":200,"offset":777,"error":null})");
  ASSERT_TRUE(is_done(initial_sync(ctx)));
  const Strings pins = queries("/users/42/raw_pins");
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_TRUE(pins[0].starts_with("since=777&")) << pins[0];
}

// A page's pins and its resume point are stored together: a run that fails at the second page's
// resume point leaves the first page alone, and the next run fetches the second page once more
// without finding any of its pins already there (which would ask the service to repair them).
TEST_F(InitialImport, APagesPinsAndItsResumePointAreStoredTogether) {
  account(250);
  exec(
      "CREATE TRIGGER fail_second_page BEFORE UPDATE OF progress ON tasks "
      "WHEN NEW.progress LIKE '%\"done\":200%' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  Context ctx = as_task(Job{job::InitialSync{}});
  EXPECT_FALSE(initial_sync(ctx));
  const std::string saved =
      value("SELECT progress FROM tasks WHERE id = " + std::to_string(ctx.current_task().id));
  EXPECT_NE(saved.find(R"("done":100)"), std::string::npos) << saved;
  EXPECT_EQ(value("SELECT count(*) FROM pins"), "100");
  // The import leaves out the board-led browsing indexes while it stores pins: a failed run
  // gives them back as a complete one does.
  const std::string board_indexes =
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
      "('idx_pins_board_id_id', 'idx_pins_board_id_day_id')";
  EXPECT_EQ(value(board_indexes), "2");

  exec("DROP TRIGGER fail_second_page");
  Context again = as_task(Job{job::InitialSync{}}, saved);
  ASSERT_TRUE(is_done(initial_sync(again)));
  EXPECT_EQ(value("SELECT count(DISTINCT remote_id) FROM pins"), "250");
  EXPECT_EQ(value("SELECT count(*) FROM pins"), "250");
  EXPECT_EQ(value("SELECT count(*) FROM id_cache"), "0");
  EXPECT_EQ(value(board_indexes), "2");
}

// The status synced ends every later import, so it comes after the triggers: a failure at the
// triggers leaves a library the next run imports again, and a library found synced without its
// triggers gets them.
TEST_F(InitialImport, ALibraryIsMarkedSyncedOnlyWithItsTriggers) {
  account(5);
  exec("ALTER TABLE tags RENAME TO tags_away");  // the tags trigger cannot be made
  Context ctx = as_task(Job{job::InitialSync{}});
  EXPECT_FALSE(initial_sync(ctx));
  EXPECT_EQ(triggers(), 0u);
  EXPECT_TRUE(status().find("synced") == std::string::npos) << status();

  exec("ALTER TABLE tags_away RENAME TO tags");
  ASSERT_TRUE(is_done(initial_sync(ctx)));
  EXPECT_GT(triggers(), 0u);
  EXPECT_TRUE(status().find("synced") != std::string::npos);
  EXPECT_EQ(value("SELECT count(DISTINCT remote_id) FROM pins"),
            value("SELECT count(*) FROM pins"));

  // Synced by an import that stopped before its triggers.
  exec("DROP TRIGGER IF EXISTS log_pins_update");
  const std::size_t without = triggers();
  Context later = context();
  ASSERT_TRUE(is_done(initial_sync(later)));
  EXPECT_EQ(triggers(), without + 1);
}

TEST_F(InitialImport, OneImportAtATime) {
  account(2);
  service_.slow("GET", "/users/42/collections", std::chrono::milliseconds(1500));
  Context first = as_task(Job{job::InitialSync{}});
  auto running = std::async(std::launch::async, [&] { return initial_sync(first); });
  ASSERT_TRUE(service_.wait_for("GET", "/users/42/collections"));
  Context second = as_task(Job{job::InitialSync{}});
  const JobResult r = initial_sync(second);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<JobOutcome::Deferred>(r->value));
  EXPECT_TRUE(is_done(running.get()));
  EXPECT_EQ(service_.count("GET", "/users/42/collections"), 1u);
}

// A link of the chain that fails is the job's error: the next link is not stored and the
// library is not ready; a complete run stores the next link once, with the end of its own task.
TEST_F(InitialImport, TheChainGoesOnOnlyAfterACompleteRun) {
  add_pin(1, std::nullopt);
  Context broken = as_task(Job{job::InitialFetchFiles{}}, "not a progress text");
  EXPECT_FALSE(initial_fetch_files(broken));
  EXPECT_TRUE(status().find("ready") == std::string::npos);
  Context thumbs = as_task(Job{job::InitialMakeThumbs{}}, "not a progress text");
  EXPECT_FALSE(initial_make_thumbs(thumbs));
  EXPECT_EQ(value("SELECT count(*) FROM tasks WHERE data LIKE '%initial_extract_colors%'"), "0");

  exec("DELETE FROM tasks; DELETE FROM pins");  // no runner here for per-pin jobs
  Context whole = as_task(Job{job::InitialMakeThumbs{}});
  ASSERT_TRUE(is_done(initial_make_thumbs(whole)));
  EXPECT_EQ(stored_tasks(), (Strings{R"({"type":"initial_extract_colors"} p4)"}));
  EXPECT_EQ(value("SELECT is_long FROM tasks"), "1");
}

std::vector<std::string> leaf_hashes(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  std::vector<std::string> out;
  if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT hex(id) || hex(hash) FROM hash_tree_leaves ORDER BY id", -1, &st,
                       nullptr);
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

class ImportThenEdit : public InitialImport {
 protected:
  ImportThenEdit() {
    auto opened = search::Indexing::open(dir_ / "index");
    EXPECT_TRUE(opened) << opened.error().text();
    indexing_.emplace(std::move(*opened));
  }

  Context full() {
    Context base = context();
    config::Config config(db(), Preferences(dir_.path()));
    ::setenv("TUVEL_API_HOST", service_.host().c_str(), 1);
    return ContextBuilder(false, config)
        .db(db())
        .scheduler(scheduler_)
        .auth(base.auth())
        .client(base.client())
        .synchronizer(sync_)
        .indexing(*indexing_)
        .event_bus(recorder_.bus())
        .build();
  }

  // Runs every queued task, and what those queue, until none is left.
  void run_queued(Context& ctx) {
    while (auto id = scheduler_.next_task(std::chrono::nanoseconds(0))) {
      std::optional<models::Task> task = scheduler_.get_transient_task(*id);
      if (!task) {
        auto stored = db().get_task(*id);
        ASSERT_TRUE(stored);
        task = *stored;
      }
      if (!task) continue;
      Context c = ctx;
      c.set_task(*task);
      const JobResult r = run_job(c);
      EXPECT_TRUE(r) << task->data << ": " << r.error().text();
      if (task->id > 0) (void)db().delete_task(task->id);
      (void)scheduler_.delete_transient_task(*id);
    }
  }

  // Runs the stored tasks too, those waiting for the runner's idle pass or their time included.
  void run_all(Context& ctx) {
    for (int round = 0; round < 10; ++round) {
      run_queued(ctx);
      const auto ids = rows("SELECT id FROM tasks");
      if (ids.empty()) return;
      for (const auto& row : ids) scheduler_.push(std::stoll(row[0]));
    }
    ADD_FAILURE() << "tasks kept coming";
  }

  std::vector<std::int64_t> found(const std::string& word) {
    auto ids = indexing_->search(store::QueryBuilder().keyword(word).build());
    EXPECT_TRUE(ids) << ids.error().text();
    return ids.value_or(std::vector<std::int64_t>{});
  }

  std::optional<search::Indexing> indexing_;
};

TEST_F(ImportThenEdit, AnEditReachesTheSearchIndexAndTheHashTreeWithoutARebuild) {
  ::setenv("TUVEL_SKIP_THUMBS", "", 1);
  service_.add_pin({.board_id = service_.add_board({.title = "Only"}), .raw_text = "lighthouse"});
  Context ctx = full();
  Context task = ctx;
  auto id = scheduler_.schedule(Job{job::InitialSync{}}.priority(1));
  task.set_task(**db().get_task(*id));
  ASSERT_TRUE(is_done(initial_sync(task)));
  (void)db().delete_task(*id);
  // The follow-up jobs: the index and the tree built once.
  exec("DELETE FROM tasks WHERE name = 'file_hash_rebuild'");
  run_all(ctx);
  ASSERT_EQ(found("lighthouse").size(), 1u);
  const auto before = leaf_hashes(dir_ / "database/sync.db");
  ASSERT_FALSE(before.empty());

  const std::int64_t pin = std::stoll(value("SELECT id FROM pins"));
  ASSERT_TRUE(db().update_pin(pin, models::UpdatePinDescription{"harbour", util::current_time()}));
  ASSERT_TRUE(logs::process_logs(ctx));
  run_all(ctx);

  EXPECT_EQ(found("harbour"), std::vector<std::int64_t>{pin});
  EXPECT_TRUE(found("lighthouse").empty());
  const auto after = leaf_hashes(dir_ / "database/sync.db");
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before);
  ::unsetenv("TUVEL_SKIP_THUMBS");
}

}  // namespace
}  // namespace tuvel_library::jobs::initial_sync
