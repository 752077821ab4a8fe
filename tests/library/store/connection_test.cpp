/*
 * Checks the database connection: how rows are decoded, how values are bound, how prepared
 * statements are reused, how errors are reported and how transactions and savepoints end. Most
 * tests share a fixture with a small table in a fresh in-memory database; the later ones open a
 * connection of their own. Transaction bodies report failure by returning an error, and the tests
 * then read the table again to see what was undone. Some call SQLite directly through the
 * connection's handle to observe or provoke what the wrapper has to deal with.
 */
#include "library/store/connection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/test_log.h"
#include "library/error/error.h"
#include "library/schema/tables.h"
#include "library/store/record_values.h"
#include "library/store/statement.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::store {
namespace {

namespace s = schema;
using models::FileLocation;
using models::PinFlags;
using models::Timestamp;

class ConnectionTest : public ::testing::Test {
 protected:
  // Every test gets its own database, since one in memory ends with its connection. A fatal
  // failure in here keeps the test body from running, so conn() may dereference the optional
  // without a check.
  void SetUp() override {
    auto c = Connection::open(":memory:");
    ASSERT_TRUE(c) << c.error().text();
    conn_.emplace(std::move(*c));
    // The rows cover different forms: row 2 has a null name, the flag value 31 and a time with a T
    // and no seconds, and row 3 holds its time as the Julian day number 2440587.5.
    ASSERT_TRUE(conn().batch(
        "CREATE TABLE t (id BIGINT PRIMARY KEY, name TEXT, loc INT, flags INT, at TIMESTAMP);"
        "INSERT INTO t VALUES (1, 'a', 0, 0, '2019-05-03 14:25:01'),"
        "  (2, NULL, 2, 31, '2019-05-03T14:25'), (3, 'c', 1, 12, 2440587.5);"));
  }
  Connection& conn() { return *conn_; }

  // Mirrors the columns of t, with name as the one field that may be null.
  struct Item {
    std::int64_t id;
    std::optional<std::string> name;
    FileLocation loc;
    PinFlags flags;
    Timestamp at;
  };
  // Each next call moves on by one column, so the calls must run in column order. The braces
  // guarantee that: an initializer list is evaluated from left to right, unlike the arguments of a
  // function call.
  static Item read_item(Row& r) {
    return Item{r.next<std::int64_t>(), r.next<std::optional<std::string>>(),
                r.next<FileLocation>(), r.next<PinFlags>(), r.next<Timestamp>()};
  }
  // The column list must match the order in read_item. Sorting by id lets the tests use index id -
  // 1.
  std::expected<std::vector<Item>, SqlError> items() {
    return conn().query(raw_sql("SELECT id, name, loc, flags, at FROM t ORDER BY id"), read_item);
  }

  std::optional<Connection> conn_;
};

TEST_F(ConnectionTest, DecodesRowsByKind) {
  auto rows = items();
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[1].id, 2);
  EXPECT_FALSE((*rows)[1].name);
  EXPECT_EQ((*rows)[1].loc, FileLocation::Remote);
  // 31 has the five lowest bits set, which is the full set of flags; 12 in the next row is 8 + 4
  // and gives two of them.
  EXPECT_EQ((*rows)[1].flags, PinFlags::all());
  EXPECT_EQ((*rows)[2].name, "c");
  EXPECT_EQ((*rows)[2].flags, PinFlags::THUMB | PinFlags::COLOR);
  EXPECT_EQ((*rows)[0].at, Timestamp::from_civil(2019, 5, 3, 14, 25, 1));
  // Missing seconds read as 0.
  EXPECT_EQ((*rows)[1].at, Timestamp::from_civil(2019, 5, 3, 14, 25, 0));
  // Julian day 2440587.5 is midnight at the start of 1970, the same moment as a default Timestamp.
  EXPECT_EQ((*rows)[2].at, Timestamp());
}

TEST_F(ConnectionTest, OneBadValueFailsTheWholeRead) {
  struct Case {
    const char* change;
    const char* message;
    int column;
  };
  // Columns are counted from 0, so loc is 2, flags is 3 and at is 4. The table above holds loc
  // values 0 to 2, and 3 and -1 lie just outside them; 32 is the first bit beyond the flags in 31.
  const Case cases[] = {
      {"UPDATE t SET loc = 3 WHERE id = 3", "Unrecognized enum variant", 2},
      {"UPDATE t SET loc = -1 WHERE id = 3", "Unrecognized enum variant", 2},
      {"UPDATE t SET flags = 32 WHERE id = 3", "Unrecognized flags variant", 3},
      {"UPDATE t SET flags = -1 WHERE id = 3", "Unrecognized flags variant", 3},
      {"UPDATE t SET loc = NULL WHERE id = 3", "Unexpected null for non-null column", 2},
      {"UPDATE t SET at = 'soon' WHERE id = 3", "Invalid datetime soon", 4},
      {"UPDATE t SET at = NULL WHERE id = 3", "Unexpected null for non-null column", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // The savepoint lets the bad value be taken back before the next case. Without it an earlier
    // bad value would still be in the row and could be reported instead.
    ASSERT_TRUE(conn().batch("SAVEPOINT x;"));
    ASSERT_TRUE(conn().batch(c.change));
    // Rows 1 and 2 still decode, but the read returns an error instead of the rows that were good.
    auto rows = items();
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind(), SqlError::Kind::Decode);
    EXPECT_EQ(rows.error().text(), c.message);
    EXPECT_EQ(rows.error().column(), c.column);
    EXPECT_EQ(error::Error(rows.error()).text(), std::string("Database error: ") + c.message);
    // ROLLBACK TO undoes the change but leaves the savepoint open, so RELEASE is needed to close
    // it.
    ASSERT_TRUE(conn().batch("ROLLBACK TO x; RELEASE x;"));
  }
}

TEST_F(ConnectionTest, BindsByKindAndReusesPreparedStatements) {
  // The text is the same for every call and just the bound number changes, which is what allows
  // the prepared statement to be reused.
  const auto count = [this](std::int64_t above) {
    Statement q = raw_sql("SELECT COUNT(*) FROM t WHERE id > ?");
    q.binds.push_back(Value::integer(Kind::Int64, above));
    return conn().query_first(q, [](Row& r) { return r.next<std::int64_t>(); });
  };
  // Walks SQLite's own list of statements that are prepared on this connection and not yet
  // finalized, so it also sees those the connection keeps for reuse.
  const auto open_statements = [this] {
    int n = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(conn().handle(), nullptr); st;
         st = sqlite3_next_stmt(conn().handle(), st)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count(1).value(), 2);
  // The statement kept from the first call is part of this count. The second call must not raise
  // it.
  const int after_first = open_statements();
  EXPECT_EQ(count(2).value(), 1);
  EXPECT_EQ(open_statements(), after_first);

  // A list statement is prepared for the call only.
  Statement listed = raw_sql("SELECT id FROM t WHERE id IN (?, ?)");
  listed.binds = {Value::integer(Kind::Int64, 1), Value::integer(Kind::Int64, 3)};
  // The text of a list statement changes with the length of its list, so keeping it would add an
  // entry for each length. The count below shows that nothing stays behind.
  listed.cacheable = false;
  auto ids = conn().query(listed, [](Row& r) { return r.next<std::int64_t>(); });
  EXPECT_EQ(ids.value(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(open_statements(), after_first);

  // Record values bind in their column's kind.
  const Statement typed = update(s::pins)
                              .set({s::pins.status.set(PinFlags::HASH),
                                    s::pins.file_location.set(FileLocation::Library),
                                    s::pins.updated_at.set(*Timestamp::from_unix(0, 250'000'000))})
                              .where(s::pins.id == 1);
  // The statement is built but not run, so no pins table is needed. The binds follow the order of
  // the assignments, with the id of the condition last. 250,000,000 nanoseconds after the epoch
  // are written as .250.
  EXPECT_EQ(typed.binds,
            (std::vector<Value>{Value::integer(Kind::Flags, 16), Value::integer(Kind::Status, 1),
                                Value::text(Kind::Timestamp, "1970-01-01 00:00:00.250"),
                                Value::integer(Kind::Int64, 1)}));

  // A 16-bit value is narrowed to 16 bits.
  Statement narrow = raw_sql("SELECT ?");
  // 65537 is 65536 + 1, and its low 16 bits hold 1.
  narrow.binds = {Value::integer(Kind::Int16, 65537)};
  EXPECT_EQ(conn().query_first(narrow, [](Row& r) { return r.next<std::int64_t>(); }).value(), 1);
}

TEST_F(ConnectionTest, ReportsExtendedCodesAndRefusedStatements) {
  // Row 1 exists since SetUp. The extended code tells a primary key clash from other constraint
  // errors, while the primary code names just the general class.
  auto dup = conn().execute(raw_sql("INSERT INTO t (id) VALUES (1)"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.error().primary_code(), SQLITE_CONSTRAINT);

  // set_if with an empty optional adds no assignment, so the update has nothing to set. The table
  // tags does not exist here either; getting a Build error shows that the statement was refused
  // before SQLite looked for it.
  const Statement empty = update(s::tags)
                              .set(s::tags.name.set_if(std::optional<std::string>()))
                              .where(s::tags.name == "x");
  auto refused = conn().execute(empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SqlError::Kind::Build);
  EXPECT_EQ(refused.error().text(), kEmptyChangeset);
}

TEST_F(ConnectionTest, RefusesMoreVariablesThanTheLimit) {
  // One id more than the limit is the smallest list that must fail. The table is created below so
  // that a missing table cannot be the reason.
  std::vector<std::int64_t> ids(kVariableLimit + 1);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
  ASSERT_TRUE(conn().batch("CREATE TABLE pins (id BIGINT PRIMARY KEY);"));
  const auto stmt = select({s::pins.id}).from(s::pins).where(in_list(s::pins.id, ids));
  auto r = conn().query(stmt, [](Row& row) { return row.next<std::int64_t>(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "too many SQL variables");
}

TEST_F(ConnectionTest, SplitsLongListsInsideOneTransaction) {
  ASSERT_TRUE(conn().batch("CREATE TABLE pins (id BIGINT PRIMARY KEY);"));
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 1; i <= 2500; ++i) ids.push_back(i);
  ASSERT_TRUE(
      conn().batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                   "i < 2500) INSERT INTO pins SELECT i FROM n;"));

  std::vector<std::size_t> slices;
  std::int64_t found = 0;
  // The 1 is the number of variables the statement binds besides the list, here the 0 in the
  // second condition. It is taken off the room for each slice: 999 - 1 leaves 998, and 2500 ids
  // split into 998, 998 and 504.
  auto r = conn().for_each_chunk(
      std::span<const std::int64_t>(ids), 1,
      [&](std::span<const std::int64_t> slice) -> std::expected<void, SqlError> {
        // The slices share one transaction, so the reads see one state of the table.
        EXPECT_TRUE(conn().in_transaction());
        slices.push_back(slice.size());
        auto rows = conn().query(
            select({s::pins.id}).from(s::pins).where(in_list(s::pins.id, slice) && s::pins.id > 0),
            [](Row& row) { return row.next<std::int64_t>(); });
        // An error returned from a slice ends the loop and becomes the result of the whole call.
        if (!rows) return std::unexpected(rows.error());
        found += static_cast<std::int64_t>(rows->size());
        return {};
      });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(found, 2500);
  EXPECT_EQ(slices, (std::vector<std::size_t>{998, 998, 504}));
  EXPECT_FALSE(conn().in_transaction());

  // A failing slice undoes the earlier ones.
  int calls = 0;
  // With no other variable a slice holds 999 ids, so the third call is still reached. By then 1998
  // rows are deleted, and the count of 2500 below shows that they came back.
  auto failed = conn().for_each_chunk(
      std::span<const std::int64_t>(ids), 0,
      [&](std::span<const std::int64_t> slice) -> std::expected<void, SqlError> {
        if (++calls == 3) return std::unexpected(SqlError::build("stop"));
        auto n = conn().execute(delete_from(s::pins).where(in_list(s::pins.id, slice)));
        if (!n) return std::unexpected(n.error());
        return {};
      });
  ASSERT_FALSE(failed);
  auto left = conn().query_first(raw_sql("SELECT COUNT(*) FROM pins"),
                                 [](Row& row) { return row.next<std::int64_t>(); });
  EXPECT_EQ(left.value(), 2500);
}

TEST_F(ConnectionTest, TransactionsCommitRollBackAndRefuseNesting) {
  const auto names = [this] {
    return conn()
        .query(raw_sql("SELECT id FROM t ORDER BY id"),
               [](Row& r) { return r.next<std::int64_t>(); })
        .value();
  };
  // Returning an error is what makes the transaction roll back. The body may use the wider error
  // type, and the caller gets that error unchanged.
  auto failed =
      conn().immediate_transaction([](Connection& c) -> std::expected<void, error::Error> {
        if (auto r = c.execute(raw_sql("DELETE FROM t WHERE id = 1")); !r)
          return std::unexpected(r.error());
        // Opening a transaction inside another is refused with an error of its own. The outer one
        // stays in charge and still undoes its delete.
        auto nested = c.begin();
        EXPECT_FALSE(nested);
        EXPECT_EQ(nested.error().kind(), SqlError::Kind::NestedTransaction);
        return std::unexpected(error::Error::sync("stop"));
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Sync error: stop");
  EXPECT_EQ(names(), (std::vector<std::int64_t>{1, 2, 3}));

  auto done = conn().transaction([](Connection& c) -> std::expected<std::int64_t, SqlError> {
    // The failed savepoint brings row 3 back, and the outer body goes on because it does not pass
    // the inner error on. That leaves just row 2 deleted, and the result is 1 changed row.
    auto inner = c.in_savepoint([](Connection& cc) -> std::expected<void, SqlError> {
      if (auto r = cc.execute(raw_sql("DELETE FROM t WHERE id = 3")); !r)
        return std::unexpected(r.error());
      return std::unexpected(SqlError::build("undo the savepoint only"));
    });
    EXPECT_FALSE(inner);
    return c.execute(raw_sql("DELETE FROM t WHERE id = 2"));
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 1);
  EXPECT_EQ(names(), (std::vector<std::int64_t>{1, 3}));

  // A body that throws leaves no transaction open.
  EXPECT_THROW(conn().transaction([](Connection& c) -> std::expected<void, SqlError> {
    (void)c.execute(raw_sql("DELETE FROM t"));
    // The rows are already deleted when the exception leaves the body, so the transaction has to
    // be rolled back on the way out and the exception passed on.
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_FALSE(conn().in_transaction());
  EXPECT_EQ(names(), (std::vector<std::int64_t>{1, 3}));
}

// An interrupted write makes SQLite undo the whole transaction itself (as a full disk or an I/O
// error does): the transaction and its savepoint end without a rollback of their own, and the
// connection takes the next transaction.
TEST_F(ConnectionTest, ATransactionSQLiteUndidItselfEndsQuietly) {
  tuvel_test::use_test_log();
  // The log may hold text from before, so its length is remembered and just what comes later is
  // searched.
  const std::size_t log_at = tuvel_test::test_log_text().size();
  auto failed = conn().transaction([](Connection& c) -> std::expected<void, SqlError> {
    if (auto r = c.execute(raw_sql("DELETE FROM t WHERE id = 1")); !r)
      return std::unexpected(r.error());
    return c.in_savepoint([](Connection& cc) -> std::expected<void, SqlError> {
      // The handler is called after every step of SQLite's virtual machine, and a result other
      // than 0 interrupts the running statement. The insert below therefore stops almost at once.
      sqlite3_progress_handler(
          cc.handle(), 1, [](void*) { return 1; }, nullptr);
      auto r =
          cc.execute(raw_sql("WITH RECURSIVE n(i) AS (SELECT 10 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < 100000) INSERT INTO t (id) SELECT i FROM n"));
      // The handler belongs to the connection, so it has to be removed before any later statement,
      // or that one would be interrupted too.
      sqlite3_progress_handler(cc.handle(), 0, nullptr, nullptr);
      EXPECT_FALSE(r);
      // Autocommit being on again means that SQLite has already ended the transaction, while the
      // savepoint and the transaction body around it are still running.
      EXPECT_TRUE(sqlite3_get_autocommit(cc.handle()));
      if (!r) return std::unexpected(r.error());
      return {};
    });
  });
  ASSERT_FALSE(failed);
  // A rollback sent now would fail and be logged, because there is nothing left to roll back. The
  // log must stay free of such a message.
  EXPECT_EQ(tuvel_test::test_log_text().substr(log_at).find("Rollback failed"), std::string::npos)
      << tuvel_test::test_log_text().substr(log_at);
  EXPECT_FALSE(conn().in_transaction());

  // Uses a transaction and a savepoint again, so a nesting state left over from the failed round
  // would show here.
  auto done = conn().transaction([](Connection& c) -> std::expected<std::int64_t, SqlError> {
    auto inner = c.in_savepoint(
        [](Connection& cc) { return cc.execute(raw_sql("DELETE FROM t WHERE id = 1")); });
    if (!inner) return std::unexpected(inner.error());
    return c.execute(raw_sql("DELETE FROM t WHERE id = 2"));
  });
  ASSERT_TRUE(done) << done.error().text();
  auto left = conn().query(raw_sql("SELECT id FROM t ORDER BY id"),
                           [](Row& r) { return r.next<std::int64_t>(); });
  EXPECT_EQ(left.value(), (std::vector<std::int64_t>{3}));
}

TEST(Connection, EnforcesForeignKeys) {
  auto c = Connection::open(":memory:");
  ASSERT_TRUE(c);
  // Table p stays empty, so the 5 inserted into m has no parent row. SQLite checks this just on
  // connections with foreign keys switched on, which is not its usual default.
  ASSERT_TRUE(
      c->batch("CREATE TABLE p (id INTEGER PRIMARY KEY);"
               "CREATE TABLE m (id INTEGER REFERENCES p(id));"));
  auto r = c->execute(raw_sql("INSERT INTO m VALUES (5)"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);
}

// A savepoint that changes more of a file than a statement journal keeps in memory: the journal
// moves to a temporary file of its own, and the savepoint and its transaction still go through
// (a 1M-pin index rebuild and a large bulk edit take this path).
TEST(Connection, ASavepointWhoseJournalOutgrowsMemoryStillCommits) {
  // The test needs a real file for the write-ahead log. dir is declared before the connection, so
  // the connection is destroyed first and the file is closed by then.
  testing::TempDir dir;
  auto c = Connection::open((dir / "journal.db").string());
  ASSERT_TRUE(c) << c.error().text();
  // With the write-ahead log, as the library and its index run: every page the savepoint
  // changes goes into its journal.
  ASSERT_TRUE(
      c->batch("PRAGMA journal_mode = WAL;"
               "CREATE TABLE b (id INTEGER PRIMARY KEY, v BLOB);"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8000)"
               "  INSERT INTO b SELECT i, randomblob(1000) FROM n;"));
  auto done = c->immediate_transaction([](Connection& t) -> std::expected<std::int64_t, SqlError> {
    // The savepoint opens on a file already read: its journal takes every page it changes.
    if (auto r = t.execute(raw_sql("UPDATE b SET v = v WHERE id = 1")); !r) {
      return std::unexpected(r.error());
    }
    // Rewrites 8000 blobs of 1000 bytes, about 8 MB, within one savepoint. The result is the
    // number of changed rows.
    return t.in_savepoint(
        [](Connection& s) { return s.execute(raw_sql("UPDATE b SET v = zeroblob(1000)")); });
  });
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, 8000);
  // Counting the rows again after the commit shows that the new values were stored and not just
  // reported.
  auto left = c->query(raw_sql("SELECT count(*) FROM b WHERE v = zeroblob(1000)"),
                       [](Row& r) { return r.next<std::int64_t>(); });
  EXPECT_EQ(left.value(), (std::vector<std::int64_t>{8000}));
}

TEST(Connection, OpenFailureIsAConnectionError) {
  // SQLite can create a missing database file but not the folders above it, so this path cannot be
  // opened.
  auto c = Connection::open("/nonexistent-folder-for-tuvel/x/y.db");
  ASSERT_FALSE(c);
  // The conversion turns a failed open into its own kind, so callers can tell it from a failed
  // statement, which becomes a Database error.
  EXPECT_EQ(error::Error(c.error()).kind(), error::Kind::DatabaseConnect);
  EXPECT_TRUE(error::Error(c.error()).text().starts_with("Database connection error: "));
}

}  // namespace
}  // namespace tuvel_library::store
