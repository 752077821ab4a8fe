// The hash tree's store under real second processes: killed while creating the store and while
// rebuilding the tree, and editing the same store at the same time as this one.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "fakes/line_child.h"
#include "library/store/library_db.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/synchronizer.h"
#include "library/sync/tree_helpers.h"

namespace tuvel_library::testing {
namespace {

using namespace std::chrono_literals;

// The helper program as a child with its output on pipes.
class Child : public tuvel_test::LineChild {
 public:
  explicit Child(std::vector<std::string> args)
      : LineChild(TUVEL_HASHTREE_CHILD_BIN, std::move(args)) {}
};

// A plain connection of this process's own, outside the tree.
class Raw {
 public:
  explicit Raw(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 60000);
  }
  ~Raw() { sqlite3_close(db_); }
  std::int64_t count(const std::string& table) {
    sqlite3_stmt* s = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(db_, ("SELECT count(*) FROM " + table).c_str(), -1, &s, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW) {
      n = sqlite3_column_int64(s, 0);
    }
    sqlite3_finalize(s);
    return n;
  }
  bool exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(HashTreeProcesses, KilledWhileCreatingTheStore) {
  TempDir dir;
  const std::string path = (dir / "database/sync.db").string();
  {
    Child child({"create-hang", path});
    ASSERT_EQ(child.line(), "ready") << child.errors();
    child.kill9();
  }
  {
    Raw raw(path);
    EXPECT_EQ(raw.count("sqlite_master"), 0);  // the file exists, its schema never committed
  }
  tree::HashTree t(3, 32, path);
  ASSERT_TRUE(t.insert(tree::LeafItem(leaf(sync::hash_id(sync::LeafKind::Board, 1), 'a'))));
  ASSERT_TRUE(t.update_all());
  EXPECT_TRUE(t.is_ready());
}

using HashTreeProcessesOnALibrary = LibraryDb;

TEST_F(HashTreeProcessesOnALibrary, KilledWhileRebuilding) {
  std::vector<models::Pin> pins;
  for (std::int64_t r = 1; r <= 20000; ++r) {
    models::Pin p = models::Pin::empty();
    p.id = r;
    p.remote_id = r;
    p.raw_text = "pin " + std::to_string(r);
    p.file_name = "p.jpg";
    pins.push_back(std::move(p));
  }
  ASSERT_TRUE(db().insert_pins(std::move(pins)));
  ASSERT_TRUE(db().enable_triggers());
  const std::string sync_path = (dir_ / "database/sync.db").string();
  const std::string reference_path = (dir_ / "reference.db").string();
  {
    sync::Synchronizer ready(sync_path, db());
    ASSERT_TRUE(ready.rebuild());
    ASSERT_TRUE(ready.is_ready());
  }
  // Once the cleared tree is being refilled, hold the write lock so that the rebuild waits in
  // its next write, and kill it there. A busy machine can keep the test from looking while the
  // refill lasts: then the rebuild is run and killed again.
  bool killed_in_refill = false;
  for (int attempt = 0; attempt < 5 && !killed_in_refill; ++attempt) {
    Child child(
        {"rebuild", (dir_ / "database/tuvel.db").string(), (dir_ / "config").string(), sync_path});
    ASSERT_EQ(child.line(), "ready") << child.errors();
    Raw raw(sync_path);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool cleared = false;
    bool missed = false;
    while (true) {
      const std::int64_t nodes = raw.count("hash_tree_nodes");
      const std::int64_t leaves = nodes == 0 ? raw.count("hash_tree_leaves") : 0;
      if (nodes == 0 && leaves > 0) break;
      if (nodes == 0) cleared = true;
      if (cleared && nodes > 0) {
        missed = true;
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << child.errors();
      std::this_thread::sleep_for(1ms);
    }
    if (!missed) {
      ASSERT_TRUE(raw.exec("BEGIN IMMEDIATE"));
      killed_in_refill = raw.count("hash_tree_nodes") == 0;
      if (!killed_in_refill) {
        ASSERT_TRUE(raw.exec("ROLLBACK"));
      }
    }
    child.kill9();
    if (killed_in_refill) {
      ASSERT_TRUE(raw.exec("ROLLBACK"));
    }
  }
  ASSERT_TRUE(killed_in_refill);
  sync::Synchronizer restarted(sync_path, db());
  EXPECT_FALSE(restarted.is_ready());  // the start-up work would schedule a rebuild
  ASSERT_TRUE(restarted.rebuild());
  ASSERT_TRUE(restarted.is_ready());
  sync::Synchronizer reference(reference_path, db());
  ASSERT_TRUE(reference.rebuild());
  tree::HashTree mine(3, 32, sync_path);
  tree::HashTree theirs(3, 32, reference_path);
  EXPECT_EQ(first_difference(all_nodes(mine), all_nodes(theirs)), "");
}

TEST(HashTreeProcesses, TwoProcessesEditingAtOnceLoseNoMark) {
  TempDir dir;
  const std::string path = (dir / "sync.db").string();
  tree::HashTree t(3, 32, path);
  ASSERT_TRUE(t.update_all());  // every segment stored, so a recomputation is comparable
  Child child({"edit", path, "1", "800"});
  ASSERT_EQ(child.line(), "ready") << child.errors();
  std::mt19937 random(2);
  for (int i = 1; i <= 800; ++i) {
    const std::string id = sync::hash_id(sync::LeafKind::Pin, 2'000'000 + random() % 5000);
    ASSERT_TRUE(t.insert(tree::LeafItem(leaf(id, static_cast<char>('a' + random() % 26)))));
    if (i % 10 == 0) {
      ASSERT_TRUE(t.update());
    }
  }
  ASSERT_EQ(child.line(), "done") << child.errors();
  EXPECT_EQ(child.wait(), 0);
  ASSERT_TRUE(t.update());
  const auto incremental = all_nodes(t);
  ASSERT_TRUE(t.update_all());
  EXPECT_EQ(first_difference(incremental, all_nodes(t)), "");
}

}  // namespace
}  // namespace tuvel_library::testing
