/*
 * Keeps thumbnails, covers and avatars as rows of one SQLite table, told apart by a key prefix.
 * Writes, deletes and key listings go through a main connection under its mutex. Reads of a store
 * on disk use a pool of further connections, each with its own lock, and fall back to the main one
 * when theirs cannot be opened. Write-ahead logging lets these readers go on while the main
 * connection writes. The picture methods build a key and pass through the same few row operations.
 */
#include "library/media/thumbs/thumb_store.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>

#include "base/log.h"
#include "library/media/img/processing.h"
#include "library/media/sqlite_error.h"
#include "library/media/statement_cache.h"
#include "library/media/store_file.h"
#include "library/util/sqlite_settings.h"

namespace tuvel_library::thumbs {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::thumbs";

// The timeout comes first, so that the switch to WAL already waits up to 60 seconds for a lock
// held by another connection.
constexpr std::string_view kSettings =
    "PRAGMA busy_timeout = 60000;\n"
    "PRAGMA journal_mode = WAL;";

constexpr std::string_view kPageSize = "PRAGMA page_size = 8192;";

constexpr std::string_view kCreate =
    "BEGIN;\n"
    "PRAGMA page_size = 8192;\n"
    "CREATE TABLE IF NOT EXISTS thumbs (\n"
    "    id           VARCHAR(50) NOT NULL PRIMARY KEY,\n"
    "    created_at   TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "    content_type VARCHAR(50) NOT NULL,\n"
    "    length       INT NOT NULL,\n"
    "    data         BLOB,\n"
    "    last_access  TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");\n"
    "COMMIT;";

constexpr std::string_view kRead = "SELECT content_type, data FROM thumbs WHERE id = ?1";
// REPLACE removes an existing row with the same id first, so both timestamps start again at their
// defaults.
constexpr std::string_view kWrite =
    "REPLACE INTO thumbs (id, length, content_type, data) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kDelete = "DELETE FROM thumbs WHERE id = ?1";
// Paging by key rather than by offset: rows deleted or added between two pages do not shift the
// next one. The order is that of text, so "thumb/10" comes before "thumb/9".
constexpr std::string_view kKeys = "SELECT id FROM thumbs WHERE id > ?1 ORDER BY id LIMIT ?2";

// The order must match kStatements, which these values index.
enum Statement { kReadStmt, kWriteStmt, kDeleteStmt, kKeysStmt, kStatementCount };

constexpr std::string_view kStatements[kStatementCount] = {kRead, kWrite, kDelete, kKeys};

// Must be called before another call on `db` replaces the connection's last error, and under the
// lock that guards it.
error::Error failure(sqlite3* db) { return error::Error(media::SqliteError::of(db)); }

// The way durations show in the log: the largest unit in which the value is at least 1, with the
// fraction it needs ("51.2ms", "1.5s", "800ns").
std::string readable(std::chrono::nanoseconds elapsed) {
  // Units are tried from the largest down, and the remainder becomes the fraction.
  const std::int64_t ns = elapsed.count();
  const auto with_unit = [](std::int64_t whole, std::int64_t frac, int digits,
                            std::string_view unit) {
    // Padding to the unit's full digits keeps the leading zeros: 1,050,000,000 ns has the
    // remainder 50,000,000, padded to "050000000" and trimmed to "05", which gives "1.05s".
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return f.empty() ? fmt::format("{}{}", whole, unit) : fmt::format("{}.{}{}", whole, f, unit);
  };
  if (ns >= 1'000'000'000) return with_unit(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return with_unit(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return with_unit(ns / 1'000, ns % 1'000, 3, "µs");
  return fmt::format("{}ns", ns);
}

// A connection of its own for reading pictures, opened on first use. The file server's twenty
// threads read at once; behind the one connection's lock a reader that loses its processor while
// it holds the lock stalls all the others for milliseconds.
struct Reader {
  // Guards all the fields below, including the opening on first use.
  std::mutex mutex;
  sqlite3* db = nullptr;
  sqlite3_stmt* read = nullptr;
  bool failed = false;  // could not be opened: reads go through the main connection

  // The statement goes first, as sqlite3_close refuses a connection that still has one. Both calls
  // accept null, so a reader that was never opened needs no test.
  ~Reader() {
    sqlite3_finalize(read);
    sqlite3_close(db);
  }
};

// Each thread reads through a slot of its own (threads numbered in the order of their first
// read): no lock is shared between reading threads unless more threads read than there are
// slots.
constexpr std::size_t kReaders = 24;

// The counter serves the whole process, so a thread has the same slot number in each store. The
// 25th thread gets 24 % 24 = 0 and shares the first slot's lock.
std::size_t reader_slot() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1) % kReaders;
  return slot;
}

}  // namespace

struct ThumbStore::Impl {
  // Guards `db` and `statements`; the readers have locks of their own.
  std::mutex mutex;
  sqlite3* db = nullptr;
  std::string path;  // of the readers' file; empty for a private in-memory store
  std::array<Reader, kReaders> readers;
  media::StatementCache statements{kStatements};

  ~Impl() {
    // Has to happen here, before the close: the cache's own destructor runs only after this body,
    // and then finds its slots already null.
    statements.finalize();
    sqlite3_close(db);
  }

  // The statement, reset and cleared, under the caller's lock.
  std::expected<sqlite3_stmt*, error::Error> statement(Statement which) {
    return statements.get(db, which);
  }

  // Runs a statement that gives no rows of interest. The caller holds the main lock and has bound
  // the values.
  std::expected<void, error::Error> run(sqlite3_stmt* s) {
    const int rc = sqlite3_step(s);
    // Resetting at once ends the statement's transaction. After a failed step it reports the same
    // error again, so `failure` can still read it below.
    sqlite3_reset(s);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(failure(db));
    return {};
  }

  // The calling thread's reading connection, locked for it; none (and nothing locked) when the
  // store has no file to share or the connection cannot be opened: the caller reads through the
  // main connection.
  std::unique_lock<std::mutex> reader(Reader*& out) {
    out = nullptr;
    // A private store is visible to its own connection only, so a second one would find no table.
    if (path.empty()) return {};
    Reader& r = readers[reader_slot()];
    std::unique_lock held(r.mutex);
    // Opened under the slot's lock, so two threads sharing the slot cannot both open it.
    if (r.db == nullptr && !r.failed && !open_reader(r)) {
      // A failed open can still leave a handle, which has to be closed.
      sqlite3_close(r.db);
      r.db = nullptr;
      // The failure is remembered for the life of the store, so later reads do not repeat the
      // attempt.
      r.failed = true;
    }
    // Returning an empty lock releases `held`, so the slot is not kept while the main connection
    // is used.
    if (r.failed) return {};
    out = &r;
    return held;
  }

  // Opens the slot's connection and prepares its one statement; on false the handle may be partly
  // set up and is the caller's to close. The negative cache_size counts KiB, so 24 readers hold at
  // most about 12 MiB of pages together.
  bool open_reader(Reader& r) const {
    // Without SQLITE_OPEN_CREATE a missing file is an error here, not a new empty database.
    if (sqlite3_open_v2(path.c_str(), &r.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      return false;
    }
    sqlite3_extended_result_codes(r.db, 1);
    util::keep_wal_files(r.db);
    // The pages are in the system's file cache already: each reader keeps only a small cache.
    return sqlite3_exec(r.db, "PRAGMA busy_timeout = 60000; PRAGMA cache_size = -512;", nullptr,
                        nullptr, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v3(r.db, kRead.data(), static_cast<int>(kRead.size()),
                              SQLITE_PREPARE_PERSISTENT, &r.read, nullptr) == SQLITE_OK;
  }
};

namespace {

void bind_text(sqlite3_stmt* s, int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary key may end before the statement
  // runs.
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

// These strings are the stored primary keys: a changed prefix would leave existing rows
// unreachable. Pin 12 has its thumbnail at "thumb/12" and its cover at "square/12".
std::string thumb_key(std::int64_t pin_id) { return fmt::format("thumb/{}", pin_id); }
std::string cover_key(std::int64_t pin_id) { return fmt::format("square/{}", pin_id); }
std::string avatar_key(std::string_view key) { return fmt::format("avatar/{}", key); }

// Sets up the main connection only; the readers open later. On each error return the Impl is
// destroyed, which also closes a handle left by a failed open.
std::expected<ThumbStore, error::Error> ThumbStore::open(const std::string& path) {
  auto impl = std::make_shared<Impl>();
  auto opened = media::open_store_file(path, impl->db);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const bool is_new = *opened;
  const auto exec = [&](std::string_view sql) -> std::expected<void, error::Error> {
    // The copy supplies the terminating zero that sqlite3_exec needs and a string_view does not
    // promise.
    if (sqlite3_exec(impl->db, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(failure(impl->db));
    }
    return {};
  };
  // The page size must come before the write-ahead log: once the file is in WAL mode it no
  // longer changes, not even by VACUUM.
  if (is_new) {
    if (auto r = exec(kPageSize); !r) return std::unexpected(std::move(r.error()));
  }
  // Run for existing files too, since the busy timeout belongs to the connection and not to the
  // file.
  if (auto r = exec(kSettings); !r) return std::unexpected(std::move(r.error()));
  if (is_new) {
    if (auto r = exec(kCreate); !r) return std::unexpected(std::move(r.error()));
    // VACUUM cannot run inside a transaction, so it follows the COMMIT that ends kCreate.
    if (auto r = exec("VACUUM;"); !r) return std::unexpected(std::move(r.error()));
  }
  // Leaving the path empty is what keeps reads of a private store on the main connection.
  if (path != ":memory:" && !path.empty()) impl->path = path;
  return ThumbStore(path, std::move(impl));
}

namespace {

// One row by key through `s`, a prepared read statement of `db`, under the caller's lock.
std::expected<std::optional<Blob>, error::Error> read_row(sqlite3* db, sqlite3_stmt* s,
                                                          std::string_view key) {
  // The readers' statements do not come from the cache, so they are made ready here.
  sqlite3_reset(s);
  sqlite3_clear_bindings(s);
  bind_text(s, 1, key);
  const int rc = sqlite3_step(s);
  std::optional<Blob> blob;
  if (rc == SQLITE_ROW) {
    Blob b;
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    // A NULL column gives a null pointer and a length of 0, which makes an empty string.
    b.content_type.assign(type ? type : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, 1));
    // Copied before the reset below, which ends the life of SQLite's pointer. A zero-length blob
    // also comes back as null and leaves the data empty, while the row still counts as found.
    if (data) b.data.assign(data, data + size);
    blob = std::move(b);
  } else if (rc != SQLITE_DONE) {
    // Taken before the reset, while the failed step's error is still the latest.
    auto e = failure(db);
    sqlite3_reset(s);
    return std::unexpected(std::move(e));
  }
  // An unreset SELECT would keep its read transaction open and hold back WAL checkpoints.
  sqlite3_reset(s);
  return blob;
}

}  // namespace

std::expected<std::optional<Blob>, error::Error> ThumbStore::read_thumb_data(
    std::string_view key) const {
  // Started before locking, so the time includes waiting for a lock and opening a reader.
  const auto started = std::chrono::steady_clock::now();
  std::expected<std::optional<Blob>, error::Error> blob;
  Reader* reader = nullptr;
  // `held` lives through both branches: it keeps the reader locked during the read and is empty in
  // the fallback.
  if (std::unique_lock held = impl_->reader(reader); reader != nullptr) {
    blob = read_row(reader->db, reader->read, key);
  } else {
    std::lock_guard lock(impl_->mutex);
    auto s = impl_->statement(kReadStmt);
    if (!s) return std::unexpected(std::move(s.error()));
    blob = read_row(impl_->db, *s, key);
  }
  if (!blob) return blob;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  // Lookups that find nothing are not reported, however long they take.
  if (*blob && elapsed.count() > kSlowReadNanos) {
    LOG_WARN("Slow thumb query: {}, time: {}, size: {}", key, readable(elapsed),
             (*blob)->data.size());
  }
  return blob;
}

std::expected<void, error::Error> ThumbStore::write_thumb_data(std::string_view key,
                                                               std::span<const std::uint8_t> data,
                                                               std::string_view content_type) const {
  // Held from fetching the statement until it has run, because all writers share the same
  // statement and its bindings.
  std::lock_guard lock(impl_->mutex);
  auto s = impl_->statement(kWriteStmt);
  if (!s) return std::unexpected(std::move(s.error()));
  bind_text(*s, 1, key);
  sqlite3_bind_int(*s, 2, static_cast<std::int32_t>(data.size()));
  bind_text(*s, 3, content_type);
  // A zero-length picture is stored as an empty blob, not as NULL.
  static const std::uint8_t kNothing = 0;
  // SQLITE_STATIC avoids copying the picture; the caller's buffer must therefore stay valid until
  // the statement has run.
  sqlite3_bind_blob64(*s, 4, data.empty() ? &kNothing : data.data(), data.size(), SQLITE_STATIC);
  auto r = impl_->run(*s);
  // Drops the pointer to the caller's buffer, which may be gone before the cached statement is
  // used again.
  sqlite3_clear_bindings(*s);
  return r;
}

std::expected<void, error::Error> ThumbStore::delete_thumb_data(std::string_view key) const {
  std::lock_guard lock(impl_->mutex);
  auto s = impl_->statement(kDeleteStmt);
  if (!s) return std::unexpected(std::move(s.error()));
  bind_text(*s, 1, key);
  // Deleting a key that has no row also succeeds.
  return impl_->run(*s);
}

std::expected<void, error::Error> ThumbStore::write_thumb(std::int64_t pin_id,
                                                          std::span<const std::uint8_t> data,
                                                          std::string_view content_type) const {
  return write_thumb_data(thumb_key(pin_id), data, content_type);
}

std::expected<void, error::Error> ThumbStore::write_avatar(std::string_view key,
                                                           std::span<const std::uint8_t> data,
                                                           std::string_view content_type) const {
  return write_thumb_data(avatar_key(key), data, content_type);
}

std::expected<std::optional<Blob>, error::Error> ThumbStore::read_thumb(std::int64_t pin_id) const {
  return read_thumb_data(thumb_key(pin_id));
}

std::expected<std::optional<Blob>, error::Error> ThumbStore::read_cover(std::int64_t pin_id) const {
  return read_thumb_data(cover_key(pin_id));
}

std::expected<std::optional<Blob>, error::Error> ThumbStore::read_avatar(
    std::string_view key) const {
  return read_thumb_data(avatar_key(key));
}

std::expected<void, error::Error> ThumbStore::delete_thumb(std::int64_t pin_id) const {
  return delete_thumb_data(thumb_key(pin_id));
}

std::expected<void, error::Error> ThumbStore::delete_cover(std::int64_t pin_id) const {
  return delete_thumb_data(cover_key(pin_id));
}

// Gives at most `limit` keys of all kinds, prefixes included. The last key of one page, passed as
// `after`, fetches the next.
std::expected<std::vector<std::string>, error::Error> ThumbStore::fetch_keys(
    const std::optional<std::string>& after, std::int32_t limit) const {
  std::lock_guard lock(impl_->mutex);
  auto s = impl_->statement(kKeysStmt);
  if (!s) return std::unexpected(std::move(s.error()));
  bind_text(*s, 1, after ? std::string_view(*after) : std::string_view(""));
  sqlite3_bind_int(*s, 2, limit);
  std::vector<std::string> keys;
  int rc;
  while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
    const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(*s, 0));
    keys.emplace_back(id ? id : "", static_cast<std::size_t>(sqlite3_column_bytes(*s, 0)));
  }
  // The loop also ends on an error; the keys gathered so far are then dropped rather than passed
  // off as a full page.
  if (rc != SQLITE_DONE) {
    auto e = failure(impl_->db);
    sqlite3_reset(*s);
    return std::unexpected(std::move(e));
  }
  sqlite3_reset(*s);
  return keys;
}

// The scaled picture comes as a pair of MIME type and bytes. The type is returned only after the
// row is written, so a caller can record it as stored.
std::expected<std::string, error::Error> ThumbStore::make_thumbnail(
    std::int64_t pin_id, const std::filesystem::path& path, std::uint32_t width) const {
  // Decoding and scaling happen before any lock is taken, so other users of the store do not wait
  // for them.
  auto thumb = img::processing::make_thumb(path, width);
  if (!thumb) return std::unexpected(std::move(thumb.error()));
  if (auto w = write_thumb(pin_id, thumb->second, thumb->first); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return std::move(thumb->first);
}

// Derives the cover from the stored thumbnail, not from the master file, and replaces an earlier
// cover. The read and the write lock separately, so the store stays usable while the picture is
// cut and encoded.
std::expected<std::optional<Blob>, error::Error> ThumbStore::make_cover(std::int64_t pin_id) const {
  auto thumb = read_thumb(pin_id);
  if (!thumb) return std::unexpected(std::move(thumb.error()));
  // A pin without a thumbnail gives no cover, which is not an error.
  if (!*thumb) return std::optional<Blob>();
  auto cover = img::processing::make_cover((*thumb)->data, (*thumb)->content_type);
  if (!cover) return std::unexpected(std::move(cover.error()));
  Blob blob{std::move(cover->first), std::move(cover->second)};
  // A cover that cannot be stored is an error, even though its bytes are ready.
  if (auto w = write_thumb_data(cover_key(pin_id), blob.data, blob.content_type); !w) {
    return std::unexpected(std::move(w.error()));
  }
  return std::optional<Blob>(std::move(blob));
}

}  // namespace tuvel_library::thumbs
