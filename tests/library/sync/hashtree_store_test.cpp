// The store of the hash tree: opening and completing sync.db, and the statements it sends.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "base/panic.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "library/sync/hashtree/store.h"
#include "library/sync/hashtree/tree.h"
#include "library/sync/tree_helpers.h"

namespace tuvel_library::testing {
namespace {

using hashtree::store::HashTreeStore;
using hashtree::store::Session;

HashTreeStore open_store(const std::string& path) {
  auto s = HashTreeStore::open(path);
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

// Runs the SQL on the store's own connection, so settings that belong to one connection, such as
// busy_timeout, are the store's. It is also the way to look into a ":memory:" store, whose
// database no second connection can reach.
Rows query(const HashTreeStore& store, const std::string& sql) {
  return store.with_session([&](Session& s) { return sql_rows(s.connection(), sql); });
}

// Takes several statements in one string. A failed ASSERT_TRUE returns only from this helper, so
// the calling test is marked as failed but goes on.
void exec(const HashTreeStore& store, const std::string& sql) {
  auto r = store.with_session([&](Session& s) { return s.connection().batch(sql); });
  ASSERT_TRUE(r) << sql << ": " << r.error().text();
}

// Joins n copies of the piece: repeat("62", 20) gives the 40 hex digits of a hash made of twenty
// 'b' bytes.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Listed in the order of the query below: sorted by type first, so the index precedes the tables,
// then by name.
const Rows kSchema = {{"index", "idx_hash_tree_leaves"},
                      {"table", "hash_tree_built"},
                      {"table", "hash_tree_dirty"},
                      {"table", "hash_tree_leaves"},
                      {"table", "hash_tree_nodes"}};
// The filter leaves out SQLite's own entries, such as the sqlite_autoindex_ indexes it makes for
// the primary keys.
const char* kSchemaQuery =
    "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name";

TEST(HashTreeStore, OpensNewFilesAndMemory) {
  TempDir dir;
  // The test creates neither of the two folders in this path itself.
  const std::string path = (dir / "database/deeper/sync.db").string();
  const HashTreeStore file = open_store(path);
  EXPECT_EQ(query(file, kSchemaQuery), kSchema);
  EXPECT_EQ(query(file, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  // The timeout is in milliseconds, so a locked file is waited for up to 60 seconds. Unlike WAL
  // mode, which is recorded in the file, it has to be set on each new connection.
  EXPECT_EQ(query(file, "PRAGMA busy_timeout"), (Rows{{"60000"}}));

  // Two stores opened in memory must not share a database: the mark written to the first must not
  // show up in the second.
  const HashTreeStore a = open_store(":memory:");
  const HashTreeStore b = open_store(":memory:");
  EXPECT_EQ(query(a, kSchemaQuery), kSchema);
  exec(a, "INSERT INTO hash_tree_dirty VALUES (1)");
  EXPECT_EQ(query(b, "SELECT count(*) FROM hash_tree_dirty"), (Rows{{"0"}}));
}

TEST(HashTreeStore, CompletesExistingFiles) {
  TempDir dir;
  // A file of the first format (no dirty marks yet), and a file whose creation never committed:
  // SQLite had made the file, nothing more.
  const std::string legacy = (dir / "legacy.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(legacy.c_str(), &db), SQLITE_OK);
    // The dirty and built tables are both absent here. One row in each of the other two tables
    // lets the end of the test prove that completing the schema keeps the data.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE hash_tree_nodes (level SMALLINT NOT NULL, bucket INT NOT "
                           "NULL, node_id INT NOT NULL, hash BYTEA NOT NULL, CONSTRAINT node_key "
                           "PRIMARY KEY(level, bucket, node_id));"
                           "CREATE TABLE hash_tree_leaves (id BYTEA NOT NULL PRIMARY KEY, "
                           "segment_id INT NOT NULL, ts TIMESTAMP NOT NULL DEFAULT "
                           "CURRENT_TIMESTAMP, hash BYTEA NOT NULL);"
                           "CREATE INDEX idx_hash_tree_leaves ON hash_tree_leaves (segment_id);"
                           "INSERT INTO hash_tree_nodes VALUES (0, 0, 0, x'01');"
                           "INSERT INTO hash_tree_leaves VALUES (x'00', 3, '2020-01-01', x'02');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const std::string empty = (dir / "empty.db").string();
  // Leaves a file of zero bytes, which SQLite accepts as a database without tables.
  std::ofstream(empty).close();

  // The legacy file comes twice: the first opening completes it, the second meets a schema that is
  // already complete and must leave it as it is.
  for (const std::string& path : {legacy, empty, legacy}) {
    const HashTreeStore store = open_store(path);
    EXPECT_EQ(query(store, kSchemaQuery), kSchema) << path;
  }
  const HashTreeStore store = open_store(legacy);
  EXPECT_EQ(query(store, "SELECT level, hex(hash) FROM hash_tree_nodes"), (Rows{{"0", "01"}}));
  EXPECT_EQ(query(store, "SELECT segment_id, hex(hash) FROM hash_tree_leaves"),
            (Rows{{"3", "02"}}));
}

// The files users have: every table, the index on segment_id alone, no layout version. Opening
// one makes the index cover the segment read and keeps every row; a new file has it from the
// start.
TEST(HashTreeStore, SegmentReadsAreCoveredByTheIndexInOldAndNewFiles) {
  TempDir dir;
  const std::string old_layout = (dir / "old.db").string();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(old_layout.c_str(), &db), SQLITE_OK);
    // The leaf with the higher id goes in first, so reading in insertion order and reading in id
    // order give different results. The batch sets no user_version, which therefore stays at
    // SQLite's default of 0.
    ASSERT_EQ(sqlite3_exec(
                  db,
                  "CREATE TABLE hash_tree_nodes (level SMALLINT NOT NULL, bucket INT NOT "
                  "NULL, node_id INT NOT NULL, hash BYTEA NOT NULL, CONSTRAINT node_key "
                  "PRIMARY KEY(level, bucket, node_id));"
                  "CREATE TABLE hash_tree_leaves (id BYTEA NOT NULL PRIMARY KEY, "
                  "segment_id INT NOT NULL, ts TIMESTAMP NOT NULL DEFAULT "
                  "CURRENT_TIMESTAMP, hash BYTEA NOT NULL);"
                  "CREATE TABLE hash_tree_dirty (id INT NOT NULL PRIMARY KEY);"
                  "CREATE INDEX idx_hash_tree_leaves ON hash_tree_leaves (segment_id);"
                  "CREATE TABLE hash_tree_built (id INT NOT NULL PRIMARY KEY);"
                  "INSERT INTO hash_tree_built VALUES (1);"
                  "INSERT INTO hash_tree_dirty VALUES (7);"
                  "INSERT INTO hash_tree_nodes VALUES (0, 0, 0, x'01');"
                  "INSERT INTO hash_tree_leaves VALUES (x'0002', 3, '2020-01-01 00:00:00', x'02');"
                  "INSERT INTO hash_tree_leaves VALUES (x'0001', 3, '2020-01-02 00:00:00', x'03');",
                  nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  // Asks for every column of the table, sorted by id within one segment. The index can answer this
  // alone only if it holds all four columns and has id directly after segment_id; otherwise the
  // plan would show table lookups or an extra row for a sorting step.
  const std::string plan_query =
      "EXPLAIN QUERY PLAN SELECT id, segment_id, ts, hash FROM hash_tree_leaves WHERE "
      "segment_id = 3 ORDER BY id ASC";
  const Rows covered = {
      {"SEARCH hash_tree_leaves USING COVERING INDEX idx_hash_tree_leaves "
       "(segment_id=?)"}};
  // The old file is opened twice, to check both the change of layout and a later opening that
  // finds version 1 already set.
  for (const std::string& path : {(dir / "new.db").string(), old_layout, old_layout}) {
    SCOPED_TRACE(path);
    const HashTreeStore store = open_store(path);
    EXPECT_EQ(query(store, kSchemaQuery), kSchema);
    EXPECT_EQ(query(store, "PRAGMA user_version"), (Rows{{"1"}}));
    Rows plan;
    // Only the last column of a plan row is the readable description; the ones before it are
    // numbers that the comparison leaves out.
    for (auto& row : query(store, plan_query)) plan.push_back({row.back()});
    EXPECT_EQ(plan, covered);
  }
  const HashTreeStore store = open_store(old_layout);
  EXPECT_EQ(
      query(store, "SELECT hex(id), segment_id, ts, hex(hash) FROM hash_tree_leaves ORDER BY id"),
      (Rows{{"0001", "3", "2020-01-02 00:00:00", "03"},
            {"0002", "3", "2020-01-01 00:00:00", "02"}}));
  EXPECT_EQ(query(store, "SELECT level, hex(hash) FROM hash_tree_nodes"), (Rows{{"0", "01"}}));
  EXPECT_EQ(query(store, "SELECT id FROM hash_tree_dirty"), (Rows{{"7"}}));
  EXPECT_EQ(query(store, "SELECT id FROM hash_tree_built"), (Rows{{"1"}}));
  auto leaves = store.load_segment_leaves(3);
  ASSERT_TRUE(leaves) << leaves.error().text();
  ASSERT_EQ(leaves->size(), 2u);
  // The leaf with id 0001 comes first although it was inserted second, so the segment is read in
  // id order. Parent hashes depend on that order.
  EXPECT_EQ((*leaves)[0].hash, "\x03");
}

TEST(HashTreeStore, AFileThatCannotBeOpenedIsFatal) {
  TempDir dir;
  // A folder at the database path makes SQLite's open fail. The tree's constructor has no result
  // to return, so the failure arrives as a thrown Panic.
  std::filesystem::create_directories(dir / "sync.db");
  try {
    tree::HashTree t(3, 32, (dir / "sync.db").string());
    ADD_FAILURE() << "opened a folder";
  } catch (const tuvel_base::Panic& p) {
    EXPECT_TRUE(
        p.message().starts_with("Error open hashtree database: Database connection error: "))
        << p.message();
  }
}

// Every statement text the tree sends for one operation.
class Statements {
 public:
  // Hands SQLite a pointer to this object, so the object must stay where it is while tracing is
  // on, and the store must outlive it. A connection holds one trace callback; registering another
  // replaces it.
  explicit Statements(const HashTreeStore& store) : store_(store) {
    store_.with_session([&](Session& s) {
      sqlite3_trace_v2(s.connection().handle(), SQLITE_TRACE_STMT, &Statements::on_statement, this);
    });
  }
  // Tracing has to end here, or the connection would go on calling with a pointer to a destroyed
  // object.
  ~Statements() {
    store_.with_session(
        [](Session& s) { sqlite3_trace_v2(s.connection().handle(), 0, nullptr, nullptr); });
  }
  // Empties the log as it returns it, so each call gives only the statements sent since the one
  // before.
  std::vector<std::string> take() { return std::exchange(seen_, {}); }

 private:
  // Static because SQLite calls it as a plain C function; the object comes back through the
  // context argument. sqlite3_sql gives the text with its placeholders unfilled, which is why the
  // expected statements contain "?" and not values.
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    static_cast<Statements*>(self)->seen_.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  const HashTreeStore& store_;
  std::vector<std::string> seen_;
};

TEST(HashTreeStore, SendsItsStatements) {
  TempDir dir;
  tree::HashTree t(3, 32, (dir / "sync.db").string());
  // Created after the tree is open, so the statements of the opening are not logged, and destroyed
  // before the tree whose store it refers to.
  Statements log(t.store());
  const std::string leaf_cols =
      "`hash_tree_leaves`.`id`, `hash_tree_leaves`.`segment_id`, `hash_tree_leaves`.`ts`, "
      "`hash_tree_leaves`.`hash`";
  const std::string load_leaf =
      "SELECT " + leaf_cols + " FROM `hash_tree_leaves` WHERE `hash_tree_leaves`.`id` = ? LIMIT ?";
  const std::string load_segment_hashes =
      "SELECT `hash_tree_leaves`.`hash` FROM `hash_tree_leaves` WHERE "
      "`hash_tree_leaves`.`segment_id` = ? ORDER BY `hash_tree_leaves`.`id` ASC";
  const std::string replace_leaf =
      "REPLACE INTO `hash_tree_leaves` (`id`, `segment_id`, `ts`, `hash`) VALUES (?, ?, ?, ?)";
  const std::string mark = "REPLACE INTO `hash_tree_dirty` (`id`) VALUES (?)";
  const std::string load_bucket =
      "SELECT `hash_tree_nodes`.`level`, `hash_tree_nodes`.`bucket`, `hash_tree_nodes`.`node_id`, "
      "`hash_tree_nodes`.`hash` FROM `hash_tree_nodes` WHERE `hash_tree_nodes`.`level` = ? AND "
      "`hash_tree_nodes`.`bucket` = ?";
  const std::string replace_node =
      "REPLACE INTO `hash_tree_nodes` (`level`, `bucket`, `node_id`, `hash`) VALUES (?, ?, ?, ?)";
  const std::string board1 = sync::hash_id(sync::LeafKind::Board, 1);

  // The stored leaf is read before the write transaction begins, so a leaf whose hash has not
  // changed need not take the write lock. The leaf and its mark then share one transaction.
  ASSERT_TRUE(t.insert(tree::LeafItem(leaf(board1, 'x'))));
  EXPECT_EQ(log.take(),
            (std::vector<std::string>{load_leaf, "BEGIN IMMEDIATE", replace_leaf, mark, "COMMIT"}));
  // A deletion does not look for the leaf first; it marks the segment in any case.
  ASSERT_TRUE(t.delete_leaf(board1));
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "BEGIN IMMEDIATE",
                            "DELETE FROM `hash_tree_leaves` WHERE `hash_tree_leaves`.`id` = ?",
                            mark, "COMMIT"}));
  ASSERT_TRUE(t.update());
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "PRAGMA synchronous", "PRAGMA synchronous = NORMAL;", "BEGIN IMMEDIATE",
                            "SELECT `hash_tree_dirty`.`id` FROM `hash_tree_dirty`",
                            load_segment_hashes, load_bucket, replace_node, load_bucket,
                            replace_node, load_bucket, replace_node, "SAVEPOINT tuvel_savepoint_0",
                            "DELETE FROM `hash_tree_dirty` WHERE `hash_tree_dirty`.`id` IN (?)",
                            "RELEASE tuvel_savepoint_0", "COMMIT", "PRAGMA synchronous = 2;"}));
  ASSERT_TRUE(t.clear());
  EXPECT_EQ(log.take(), (std::vector<std::string>{
                            "BEGIN IMMEDIATE", "DELETE FROM `hash_tree_nodes`",
                            "DELETE FROM `hash_tree_leaves`", "DELETE FROM `hash_tree_dirty`",
                            "DELETE FROM `hash_tree_built`", "COMMIT"}));
  ASSERT_TRUE(t.clear());  // an empty tree clears too
}

TEST(HashTreeStore, ReplacesRowsAndKeepsTimesAsText) {
  const HashTreeStore store = open_store(":memory:");
  const std::string id = sync::hash_id(sync::LeafKind::Pin, 9);
  auto ts = models::Timestamp::from_civil(2019, 5, 1, 8, 30, 0);
  store.with_session([&](Session& s) {
    EXPECT_EQ(*s.load_leaf(id), std::nullopt);
    ASSERT_TRUE(s.write_leaf({id, 4, *ts, std::string(20, 'a')}));
    // The same id moves from segment 4 to segment 5. The row is replaced, but both marks must
    // remain, since the hash of the segment it left is outdated too.
    ASSERT_TRUE(s.write_leaf({id, 5, *ts, std::string(20, 'b')}));
    // This leaf was never stored: the deletion still succeeds, and marking segment 5 again adds no
    // second row.
    ASSERT_TRUE(s.delete_leaf(sync::hash_id(sync::LeafKind::Pin, 10), 5));
  });
  EXPECT_EQ(query(store,
                  "SELECT hex(id), segment_id, ts, hex(hash), typeof(id), typeof(hash) "
                  "FROM hash_tree_leaves"),
            (Rows{{"00000000000000000009", "5", "2019-05-01 08:30:00", repeat("62", 20), "blob",
                   "blob"}}));
  EXPECT_EQ(query(store, "SELECT id FROM hash_tree_dirty ORDER BY id"), (Rows{{"4"}, {"5"}}));
  auto back = store.load_leaf(id);
  // Two layers are checked: the outer one is empty after a database error, the inner one when no
  // such leaf is stored.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->ts, *ts);
  EXPECT_EQ((*back)->hash, std::string(20, 'b'));
  // The result is the number of marks removed: segments 4 and 5 the first time, none the second.
  EXPECT_EQ(store.clear_dirty_segments(), 2u);
  EXPECT_EQ(store.clear_dirty_segments(), 0u);
}

TEST(HashTreeStore, ALeafNeverChangesWithoutItsMark) {
  const HashTreeStore store = open_store(":memory:");
  const std::string id = sync::hash_id(sync::LeafKind::Pin, 9);
  store.with_session([&](Session& s) { ASSERT_TRUE(s.write_leaf({id, 4, at(1), "a"})); });
  // From here on every attempt to write a mark is refused, REPLACE included, because it fires
  // insert triggers as well.
  exec(store,
       "DELETE FROM hash_tree_dirty;"
       "CREATE TRIGGER refuse BEFORE INSERT ON hash_tree_dirty BEGIN SELECT RAISE(ABORT, 'full'); "
       "END;");
  store.with_session([&](Session& s) {
    auto w = s.write_leaf({sync::hash_id(sync::LeafKind::Pin, 10), 4, at(1), "b"});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().text(), "Database error: full");
    EXPECT_FALSE(s.delete_leaf(id, 4));
  });
  // Only the first leaf is left, with its hash 'a' (hex 61): the refused mark undid both the new
  // leaf and the deletion.
  EXPECT_EQ(query(store, "SELECT hex(hash) FROM hash_tree_leaves"), (Rows{{"61"}}));
}

}  // namespace
}  // namespace tuvel_library::testing
