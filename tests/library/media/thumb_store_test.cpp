/*
 * Exercises a thumbnail store kept in an SQLite file and then checks the file behind it. The
 * fixture gives each test a temporary directory; open() creates or reopens thumbs.db there, and
 * the store writes, reads and deletes rows under text keys such as thumb/7. query() looks at the
 * same file through a second connection, so the stored form is checked apart from the store's own
 * reading code.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "library/media/img/util.h"
#include "library/media/picture_files.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::thumbs {
namespace {

using namespace tuvel_test::media;

// One value read with a separate connection.
std::string query(const std::filesystem::path& file, const std::string& sql) {
  // A failed statement and a query without rows both give (none), while an SQL NULL gives the word
  // NULL, because sqlite3_column_text returns a null pointer for it.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::string out = "(none)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // The text belongs to the statement, so it is copied before sqlite3_finalize frees it.
    out = text ? text : "NULL";
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return out;
}

// Flattens a read to what the store held, where empty means no row. A failed read also comes back
// empty, but it has already marked the test as failed, and the test goes on.
std::optional<Blob> got(std::expected<std::optional<Blob>, error::Error> read) {
  EXPECT_TRUE(read) << read.error().text();
  return read ? *read : std::nullopt;
}

class ThumbStoreTest : public ::testing::Test {
 protected:
  ThumbStore open() {
    auto store = ThumbStore::open(path_.string());
    EXPECT_TRUE(store) << store.error().text();
    return *store;
  }
  testing::TempDir dir_;
  std::filesystem::path path_ = dir_ / "thumbs.db";
};

TEST_F(ThumbStoreTest, ANewFileGetsTheTableLargePagesAndTheLog) {
  ThumbStore store = open();
  EXPECT_EQ(query(path_, "SELECT sql FROM sqlite_master WHERE name = 'thumbs'"),
            "CREATE TABLE thumbs (\n"
            "    id           VARCHAR(50) NOT NULL PRIMARY KEY,\n"
            "    created_at   TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
            "    content_type VARCHAR(50) NOT NULL,\n"
            "    length       INT NOT NULL,\n"
            "    data         BLOB,\n"
            "    last_access  TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
            ")");
  // The page size is set before the write-ahead log, which would otherwise fix it at 4096.
  EXPECT_EQ(query(path_, "PRAGMA page_size"), "8192");
  EXPECT_EQ(query(path_, "PRAGMA journal_mode"), "wal");
}

TEST_F(ThumbStoreTest, AnExistingFileIsUsedAsItIs) {
  {
    // This store goes out of scope before the file is opened again, so the bytes read further down
    // have to come from the file.
    ThumbStore store = open();
    ASSERT_TRUE(store.write_thumb(1, Data{1, 2, 3}, "image/png"));
  }
  {
    // A file without the table is not given one: it fails on first use.
    sqlite3* db = nullptr;
    sqlite3_open((dir_ / "other.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (x);", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ThumbStore again = open();
  auto blob = again.read_thumb(1);
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->data, (Data{1, 2, 3}));
  auto other = ThumbStore::open((dir_ / "other.db").string());
  ASSERT_TRUE(other);
  auto read = other->read_thumb(1);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), error::Kind::Sqlite);
  EXPECT_EQ(read.error().text(), "Sqlite error: no such table: thumbs");
}

TEST_F(ThumbStoreTest, RowsAreReplacedReadAndDeletedByKey) {
  auto memory = ThumbStore::open(":memory:");
  ASSERT_TRUE(memory);
  EXPECT_EQ(got(memory->read_thumb(1)), std::optional<Blob>());

  ThumbStore store = open();
  ASSERT_TRUE(store.write_thumb(7, Data{1}, "image/png"));
  // The second write to id 7 replaces the whole row, content type and length included, as the
  // count of 1 and the length of 2 show.
  ASSERT_TRUE(store.write_thumb(7, Data{2, 3}, "image/gif"));
  ASSERT_TRUE(store.write_thumb(-3, Data{}, "image/jpeg"));
  ASSERT_TRUE(store.write_avatar("ab/c", Data{9}, "image/jpeg"));
  EXPECT_EQ(query(path_, "SELECT count(*) FROM thumbs WHERE id = 'thumb/7'"), "1");
  EXPECT_EQ(query(path_, "SELECT length || ' ' || content_type FROM thumbs WHERE id = 'thumb/7'"),
            "2 image/gif");
  EXPECT_EQ(got(store.read_thumb(7)), std::optional(Blob{"image/gif", {2, 3}}));
  // An empty picture is an empty blob of length 0.
  EXPECT_EQ(query(path_, "SELECT length || typeof(data) FROM thumbs WHERE id = 'thumb/-3'"), "0blob");
  EXPECT_EQ(got(store.read_thumb(-3)), std::optional(Blob{"image/jpeg", {}}));
  EXPECT_EQ(got(store.read_avatar("ab/c")), std::optional(Blob{"image/jpeg", {9}}));
  EXPECT_EQ(got(store.read_cover(7)), std::optional<Blob>());
  ASSERT_TRUE(store.delete_thumb(7));
  // Deleting a row that is already gone, or was never there, counts as success.
  ASSERT_TRUE(store.delete_thumb(7));
  ASSERT_TRUE(store.delete_cover(12345));
  EXPECT_EQ(got(store.read_thumb(7)), std::optional<Blob>());
}

TEST_F(ThumbStoreTest, EveryReadingThreadSeesTheLatestWrite) {
  ThumbStore store = open();
  // More threads than reading connections, so that some share one.
  constexpr int kThreads = 30;
  for (int round = 0; round < 3; ++round) {
    // Rounds 0 and 1 store 20000 bytes of a and of b, more than two pages of 8192, so a stale or
    // mixed read would differ from bytes. Round 2 deletes the row.
    const std::vector<std::uint8_t> bytes(20000, static_cast<std::uint8_t>('a' + round));
    if (round < 2) {
      ASSERT_TRUE(store.write_thumb(5, bytes, "image/png"));
    } else {
      ASSERT_TRUE(store.delete_thumb(5));
    }
    std::vector<std::optional<Blob>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Each thread has its own copy of t and writes only slot t. The vector has its full size
      // beforehand, so no slot moves and no lock is needed.
      threads.emplace_back([&, t] { seen[t] = got(store.read_thumb(5)); });
    }
    for (std::thread& t : threads) t.join();
    for (const auto& s : seen) {
      if (round < 2) {
        EXPECT_EQ(s, (Blob{"image/png", bytes})) << round;
      } else {
        EXPECT_EQ(s, std::nullopt);
      }
    }
  }
}

TEST_F(ThumbStoreTest, KeysPageInTextOrder) {
  ThumbStore store = open();
  // Keys compare as text, not as numbers: thumb/10 comes before thumb/2 because the character 1
  // sorts before 2.
  for (std::int64_t id : {9, 10, 2}) ASSERT_TRUE(store.write_thumb(id, Data{1}, "image/jpeg"));
  ASSERT_TRUE(store.write_thumb_data("square/4", Data{1}, "image/jpeg"));
  ASSERT_TRUE(store.write_avatar("k", Data{1}, "image/jpeg"));
  auto first = store.fetch_keys(std::nullopt, 3);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (std::vector<std::string>{"avatar/k", "square/4", "thumb/10"}));
  // The last key of one page is where the next starts, and it is not returned again.
  auto second = store.fetch_keys(first->back(), 3);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::vector<std::string>{"thumb/2", "thumb/9"}));
}

TEST_F(ThumbStoreTest, MakesThumbnailsAndCoversOutsideTheLock) {
  ThumbStore store = open();
  const auto file = dir_ / "pic.png";
  write_file(file, png_bytes(test_picture(960, 600)));
  auto type = store.make_thumbnail(5, file, 480);
  ASSERT_TRUE(type) << type.error().text();
  EXPECT_EQ(*type, "image/png");
  auto thumb = store.read_thumb(5);
  ASSERT_TRUE(thumb && *thumb);
  auto decoded = img::util::decode_bytes((*thumb)->data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 480u);
  // The height follows the width in proportion: 600 × 480 / 960 = 300.
  EXPECT_EQ(decoded->height, 300u);

  auto cover = store.make_cover(5);
  ASSERT_TRUE(cover && *cover);
  EXPECT_EQ(got(store.read_cover(5)), *cover);
  EXPECT_EQ((*cover)->content_type, "image/png");
  // Without a stored thumbnail there is nothing to make a cover from: the call succeeds with an
  // empty result and adds no square row, as the count of 1 shows.
  EXPECT_EQ(got(store.make_cover(6)), std::optional<Blob>());
  EXPECT_EQ(query(path_, "SELECT count(*) FROM thumbs WHERE id LIKE 'square/%'"), "1");

  EXPECT_FALSE(store.make_thumbnail(8, dir_ / "missing.png", 480));
  EXPECT_EQ(got(store.read_thumb(8)), std::optional<Blob>());
}

}  // namespace
}  // namespace tuvel_library::thumbs
