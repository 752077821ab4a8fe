/*
 * Exercises `Database` against real SQLite files in a temporary folder, and in memory where no
 * file is wanted. The tests follow a library from its first opening, with a rollback journal and
 * no waiting for the disk, to the write-ahead log it moves to through `enable_triggers` or by
 * being opened as imported. Around that they check settings per thread, reads beside a writer,
 * stored JSON, the protected account record, ids and failures to open. Expected state is often
 * read with plain SQL on the handle's own connection, so that the stored rows are seen and not
 * just what the methods report.
 */
#include "library/store/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <tuple>
#include <iterator>
#include <string>
#include <thread>

#include "library/schema/create.h"
#include "library/schema/indexes.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::store {
namespace {

using testing::Rows;
using testing::sql_rows;

class DatabaseTest : public ::testing::Test {
 protected:
  // `imported` picks the journal and sync settings the handle asks for. The key folder lies
  // outside the library's folder, so a test can delete the library and keep the key.
  Database open(bool imported = false) {
    auto db = Database::open(file_.string(), imported, {.key_dir = dir_ / "config"});
    EXPECT_TRUE(db) << db.error().text();
    return std::move(*db);
  }
  static Rows rows(const Database& db, const std::string& sql) {
    return db.with_conn([&](Connection& c) { return sql_rows(c, sql); });
  }
  // Reads the raw file, past SQLite, so a test can search it for text that must not be there.
  std::string file_bytes() const {
    std::ifstream in(file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Must stay declared before `file_`, whose initializer uses it; members are initialized in order
  // of declaration.
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_ / "data/database/tuvel.db";
};

TEST_F(DatabaseTest, CreatesTheFolderTheFileAndTheSchema) {
  const Database db = open();
  EXPECT_TRUE(std::filesystem::is_regular_file(file_));
  EXPECT_EQ(db.read_json("schema_version").value(), "7");
  // Before the first import the file uses SQLite's rollback journal, and `synchronous` 0 means
  // commits do not wait for the disk. The busy timeout is in milliseconds, so 60000 is one minute.
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), (Rows{{"delete"}}));
  EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{"0"}}));
  EXPECT_EQ(rows(db, "PRAGMA busy_timeout"), (Rows{{"60000"}}));
  EXPECT_EQ(rows(db, "PRAGMA foreign_keys"), (Rows{{"1"}}));
}

TEST_F(DatabaseTest, OpensAnImportedLibraryWithTheWriteAheadLog) {
  { open(); }
  const Database db = open(true);
  EXPECT_EQ(rows(db, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  // The first opening already created this row; a count of 1 shows that opening again does not add
  // a second.
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM vboards"), (Rows{{"1"}}));
}

// A worker opening the library while the core's first import has just finished.
TEST_F(DatabaseTest, ASecondHandleOpensWhileTheFirstHasMovedToTheWriteAheadLog) {
  const Database first = open();
  ASSERT_TRUE(first.enable_triggers());
  // Opened as not yet imported, yet it reports `wal`: the write-ahead log is a property of the
  // file, and the second handle must not try to switch it back.
  auto second = Database::open(file_.string(), false, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(rows(*second, "PRAGMA journal_mode"), (Rows{{"wal"}}));
  EXPECT_EQ(rows(*second, "PRAGMA busy_timeout"), (Rows{{"60000"}}));
  // Writes go in both directions, so each handle is shown to see the other's commits and not a
  // stale copy.
  ASSERT_TRUE(second->write_json("config.offline.settings", "true"));
  EXPECT_EQ(first.read_json("config.offline.settings").value(), "true");
  ASSERT_TRUE(first.write_json("config.offline.settings", "false"));
  EXPECT_EQ(second->read_json("config.offline.settings").value(), "false");
}

// The commits of a thread in an `Unsynced` scope do not wait for the disk; every other commit,
// the same thread's once the scope has ended and other threads' meanwhile, waits as the
// connection's own setting says, and a connection that never waits (before the first import)
// stays so.
TEST_F(DatabaseTest, UnsyncedScopesLowerTheSettingForTheirThreadOnly) {
  // `own` is the setting expected outside a scope and `lowered` the one inside it. In SQLite 2 is
  // FULL, 1 is NORMAL and 0 is OFF, so an imported library goes from 2 to 1, while one at 0 must
  // not be raised to 1.
  struct Case {
    bool imported;
    Database::Unsynced::Use use;
    std::string own;
    std::string lowered;
  };
  const Case cases[] = {
      {true, Database::Unsynced::Use::Edits, "2", "1"},
      {true, Database::Unsynced::Use::Bookkeeping, "2", "1"},
      {false, Database::Unsynced::Use::Edits, "0", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own + " " + c.lowered);
    // Each case needs a new file, as the write-ahead log would carry over from the case before.
    // The previous handle is gone by now, since it lived in the loop body.
    std::filesystem::remove_all(file_.parent_path());
    const Database db = open();
    if (c.imported) {
      // Moves the handle from the settings of a new library to those of an imported one, raising
      // `synchronous` from 0 to 2.
      ASSERT_TRUE(db.enable_triggers());
    }
    EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{c.own}}));
    {
      const Database::Unsynced unsynced(c.use);
      EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{c.lowered}}));
      ASSERT_TRUE(db.write_json("config.offline.settings", "true"));
      // The other thread uses the same handle while this thread's scope is alive, and must get the
      // connection's own setting. The check after the join shows that this thread gets the lowered
      // one again.
      std::thread other([&] { EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{c.own}})); });
      other.join();
      EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{c.lowered}}));
    }
    EXPECT_EQ(rows(db, "PRAGMA synchronous"), (Rows{{c.own}}));
    EXPECT_TRUE(db.flush_to_disk());
    EXPECT_EQ(db.read_json("config.offline.settings").value(), "true");
  }
}

// On the write-ahead log a board, virtual board or collection is read beside a writer that holds
// the connection: the read gives what was committed, not the open transaction's rows, and the
// writer's commit is seen by the next read.
TEST_F(DatabaseTest, SingleRowReadsDoNotWaitForAWriterOnTheWriteAheadLog) {
  const Database db = open();
  ASSERT_TRUE(db.enable_triggers());
  auto board = db.create_board("Old", std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt, 1,
                               0, std::nullopt);
  ASSERT_TRUE(board);
  const std::int64_t id = board->id;
  // Two promises fix the order: `writing` tells that the update has run inside the open
  // transaction, and `release` keeps that transaction open until the reads have been tried.
  std::promise<void> writing;
  std::promise<void> release;
  std::thread writer([&] {
    auto r = db.immediate_transaction([&](Connection& c) -> std::expected<void, error::Error> {
      auto renamed = c.batch("UPDATE boards SET title = 'New' WHERE id = " + std::to_string(id));
      // A non-fatal check, so that `writing` is still set if the update fails; otherwise the main
      // thread would wait for it forever.
      EXPECT_TRUE(renamed);
      writing.set_value();
      release.get_future().wait();
      return {};
    });
    EXPECT_TRUE(r);
  });
  writing.get_future().wait();
  // The reads run on a thread of their own so that a blocked one shows up as a timeout and does
  // not hang the test at this point.
  auto read = std::async(std::launch::async, [&] {
    return std::make_tuple(db.get_board(id), db.get_vboard(1), db.get_collection(1));
  });
  const bool answered = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Release and join come before the assertion. If it failed first, the future's destructor would
  // wait for a read that itself waits for the writer, and destroying a joinable thread ends the
  // process.
  release.set_value();
  writer.join();
  ASSERT_TRUE(answered) << "the read waited for the writer";
  const auto [during, vboard, collection] = read.get();
  // The outer test is for a read without error, the inner one for a board that was found.
  ASSERT_TRUE(during && *during);
  EXPECT_EQ((*during)->title, "Old");
  EXPECT_TRUE(vboard);
  EXPECT_TRUE(collection);
  auto after = db.get_board(id);
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((*after)->title, "New");
}

// What an unsynced scope committed is in the file for the next handle, flushed or not; a flush
// with nothing to flush, or of a database in memory, succeeds.
TEST_F(DatabaseTest, UnsyncedEditsAreCommittedAndFlushed) {
  {
    const Database db = open();
    ASSERT_TRUE(db.enable_triggers());
    EXPECT_TRUE(db.flush_to_disk());
    {
      const Database::Unsynced unsynced(Database::Unsynced::Use::Edits);
      ASSERT_TRUE(db.write_json("config.offline.settings", "true"));
    }
    // The first call has the scope's commit to flush, the second has nothing new; both must
    // succeed.
    EXPECT_TRUE(db.flush_to_disk());
    EXPECT_TRUE(db.flush_to_disk());
  }
  // The first handle is closed by now, so the value can only come from the file.
  const Database again = open();
  EXPECT_EQ(again.read_json("config.offline.settings").value(), "true");
  auto memory = Database::open(":memory:", true, {.key_dir = dir_ / "config"});
  ASSERT_TRUE(memory);
  {
    const Database::Unsynced unsynced(Database::Unsynced::Use::Edits);
    ASSERT_TRUE(memory->write_json("config.offline.settings", "true"));
  }
  EXPECT_TRUE(memory->flush_to_disk());
}

TEST_F(DatabaseTest, AFileWithoutTablesCountsAsNew) {
  // What a first start that died before creating the schema leaves behind.
  std::filesystem::create_directories(file_.parent_path());
  // Leaves a file of zero bytes, which SQLite accepts as an empty database. The existence of the
  // file therefore cannot tell whether the schema is there.
  std::ofstream(file_).close();
  const Database db = open();
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> "
                     "'pin_days'"),
            (Rows{{"10"}}));
  EXPECT_EQ(db.read_json("schema_version").value(), "7");
}

TEST_F(DatabaseTest, AddsTheBrowsingIndexesToAFileThatLacksThem) {
  // A library written by a build that only had the created schema, holding one pin.
  std::filesystem::create_directories(file_.parent_path());
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file_.c_str(), &raw), SQLITE_OK);
    // The insert runs straight after the schema, so the pin exists before the browsing indexes do.
    const std::string sql = schema::schema_sql_v1() +
                            "INSERT INTO pins (id, board_id, media_type, file_name, file_length, "
                            "img_type, img_width, img_height) VALUES (5, 3, 0, 'a.jpg', 1, 'jpeg', "
                            "1, 1);";
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the library opens the file, so the raw connection cannot hold a lock on it.
    sqlite3_close(raw);
  }
  const Database db = open();
  for (const schema::IndexDef& index : schema::browsing_indexes()) {
    EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" +
                           std::string(index.name) + "'"),
              (Rows{{"1"}}))
        << index.name;
  }
  // `INDEXED BY` makes SQLite refuse the query if it cannot use that index. Getting pin 5 back
  // therefore shows that the index fits the query and was filled from the row already there.
  EXPECT_EQ(rows(db, "SELECT id FROM pins INDEXED BY idx_pins_board_id_id WHERE board_id = 3"),
            (Rows{{"5"}}));
}

TEST(Database, OpensInMemory) {
  testing::TempDir dir;
  auto db = Database::open(":memory:", false, {.key_dir = dir / "config"});
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->read_json("schema_version").value(), "7");
  // Opening writes nothing to disk, not even the key folder, which is still missing at this point.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(DatabaseTest, KeepsJsonValuesAsText) {
  const Database db = open();
  // The copy works on the same data: it overwrites what the original wrote, and the original reads
  // the result.
  const Database copy = db;
  // A missing key is a success holding no value, not an error.
  EXPECT_EQ(db.read_json("config.layout.settings").value(), std::nullopt);
  ASSERT_TRUE(db.write_json("config.layout.settings", R"({"b":1,"a":[true,null,"看板"]})"));
  ASSERT_TRUE(copy.write_json("config.layout.settings", R"({"z":2.5,"a":1})"));
  // The text comes back as written, with `z` still before `a`; it is not parsed and written anew.
  // The second write replaced the row, so the count below stays 1.
  EXPECT_EQ(db.read_json("config.layout.settings").value(), R"({"z":2.5,"a":1})");
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM kvs WHERE k = 'config.layout.settings'"), (Rows{{"1"}}));
  ASSERT_TRUE(db.write_json("config.offline.settings", "true"));
  EXPECT_EQ(copy.read_json("config.offline.settings").value(), "true");

  ASSERT_TRUE(db.delete_json("config.offline.settings"));
  // Deleting a key that is already gone succeeds too.
  ASSERT_TRUE(db.delete_json("config.offline.settings"));
  EXPECT_EQ(db.read_json("config.offline.settings").value(), std::nullopt);

  // The text is parsed before it is stored, so a refused write leaves the key absent.
  auto bad = db.write_json("state.recent_tags", "[1, 2");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), error::Kind::Json);
  EXPECT_EQ(db.read_json("state.recent_tags").value(), std::nullopt);

  // Trailing whitespace is fine, any other trailing text is not.
  ASSERT_EQ(rows(db, "INSERT INTO kvs VALUES ('a', '{\"x\":1} \n'), ('b', '{\"x\":1} x')"), Rows{});
  EXPECT_EQ(db.read_json("a").value(), "{\"x\":1} \n");
  // This row was put in with plain SQL, past the check in `write_json`, so the error shows that
  // reading parses the text as well.
  auto trailing = db.read_json("b");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), error::Kind::Json);
  EXPECT_TRUE(trailing.error().text().starts_with("Json error: ")) << trailing.error().text();
}

// The tokens hold the word "secret" so that a search of the row or the file would find them in
// plain text.
constexpr const char* kAuth =
    R"({"access_token":"secret-access-4711","refresh_token":"secret-refresh-0815","user_id":7,)"
    R"("urlname":"u","username":"n","email":"e@example.invalid","avatar":"a"})";

TEST_F(DatabaseTest, StoresTheAccountRecordProtected) {
  {
    const Database db = open();
    ASSERT_TRUE(db.write_json("auth", kAuth));
    const Rows stored = rows(db, "SELECT v FROM kvs WHERE k = 'auth'");
    ASSERT_EQ(stored.size(), 1u);
    // A plain record begins with a brace, so another first character shows that the row holds the
    // sealed form.
    EXPECT_NE(stored[0][0].front(), '{');
    EXPECT_EQ(stored[0][0].find("secret"), std::string::npos);
    EXPECT_EQ(db.read_json("auth").value(), kAuth);
  }
  // Searched after the handle is closed, when its writes have reached the file.
  EXPECT_EQ(file_bytes().find("secret-access-4711"), std::string::npos);

  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "config/account.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // The key is not kept beside the library.
  EXPECT_FALSE(std::filesystem::exists(file_.parent_path() / "account.key"));

  // Reopened, the same key reads it back.
  EXPECT_EQ(open().read_json("auth").value(), kAuth);
}

TEST_F(DatabaseTest, AnAccountRecordThatCannotBeUnprotectedReadsAsSignedOut) {
  {
    const Database db = open();
    ASSERT_TRUE(db.write_json("auth", kAuth));
  }
  // Another user's key.
  auto other = Database::open(file_.string(), false, {.key_dir = dir_ / "other"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->read_json("auth").value(), std::nullopt);

  const Database db = open();
  const std::string sealed = rows(db, "SELECT v FROM kvs WHERE k = 'auth'")[0][0];
  std::string tampered = sealed;
  // Swaps one character for a different letter: 'A' becomes 'B', anything else becomes 'A'. The
  // text is sure to change but stays within the base64 alphabet, so the damage must be noticed
  // after decoding.
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  // Besides the changed character, this covers text that is not base64 and a record without its
  // start. Four base64 characters stand for three bytes, so the cut text still decodes.
  for (const std::string& text : {tampered, std::string("not base64!"), sealed.substr(4)}) {
    ASSERT_EQ(rows(db, "UPDATE kvs SET v = '" + text + "' WHERE k = 'auth'"), Rows{});
    EXPECT_EQ(db.read_json("auth").value(), std::nullopt) << text;
  }
  // A plain record, as older libraries stored it, is read as it stands.
  ASSERT_EQ(rows(db, std::string("UPDATE kvs SET v = '") + kAuth + "' WHERE k = 'auth'"), Rows{});
  EXPECT_EQ(db.read_json("auth").value(), kAuth);
}

TEST_F(DatabaseTest, HandsOutIdsOfItsNode) {
  const Database db = open();
  const std::int64_t a = db.next_id().value();
  // Taking an id from a temporary copy must not start the sequence over and repeat the first one.
  const std::int64_t b = Database(db).next_id().value();
  EXPECT_NE(a, b);
  // The shift binds tighter than `&`, so this takes bits 24 to 31 of the id, which hold the node.
  // A handle opened without naming a node has 1 there and the worker 2, which keeps their ids
  // apart on one file.
  EXPECT_EQ(a >> 24 & 0xff, 1);
  auto worker = Database::open(file_.string(), false,
                               {.node = Flake::kWorkerNode, .key_dir = dir_ / "config"});
  ASSERT_TRUE(worker);
  EXPECT_EQ(worker->next_id().value() >> 24 & 0xff, 2);
}

TEST_F(DatabaseTest, OpenFailuresAreReported) {
  std::filesystem::create_directories(dir_ / "blocked");
  std::ofstream(dir_ / "blocked/file").close();
  // `blocked/file` is a regular file, so the folder `sub` cannot be created beneath it. This fails
  // before SQLite is involved, hence the I/O kind.
  auto io = Database::open((dir_ / "blocked/file/sub/tuvel.db").string(), false,
                           {.key_dir = dir_ / "config"});
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), error::Kind::IoError);

  // These 4096 bytes lack the header a SQLite file starts with, so SQLite itself refuses them and
  // its message is passed on behind the prefix.
  std::ofstream(dir_ / "garbage.db") << std::string(4096, 'x');
  auto garbage =
      Database::open((dir_ / "garbage.db").string(), false, {.key_dir = dir_ / "config"});
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), error::Kind::Database);
  EXPECT_EQ(garbage.error().text(), "Database error: file is not a database");
}

}  // namespace
}  // namespace tuvel_library::store
