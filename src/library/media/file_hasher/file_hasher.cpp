/*
 * Computes a file's content key in one pass over its bytes and looks it up in an SQLite table of
 * pin rows. The file work sits in `read_file`, which feeds each chunk to the digest, the optional
 * head and the optional copy; `content_key` and then `detect` build on it. The database work sits
 * in `Impl`, whose helpers take no lock: the public `FileHasher` methods lock the mutex first and
 * then step the cached statements, which cannot serve two callers at once. A statement is reset
 * after use, and its texts are copied out before that.
 */
#include "library/media/file_hasher/file_hasher.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "library/media/sqlite_error.h"
#include "library/media/statement_cache.h"
#include "library/media/store_file.h"
#include "library/store/debug_form.h"
#include "library/store/pin.h"
#include "library/util/files.h"
#include "library/util/hex.h"
#include "library/util/sha1.h"

namespace tuvel_library::file_hasher {

namespace {

// The time-out comes first, so it is already in force when the journal mode is set.
constexpr std::string_view kSettings =
    "PRAGMA busy_timeout = 60000;\n"
    "PRAGMA journal_mode = WAL;";

// One transaction, so table and index appear together or not at all: if a step fails, `open` drops
// the connection, and closing it rolls the rest back. The index is created without IF NOT EXISTS,
// so the script can run only once per database. The index is not unique, as several pins may hold
// the same content.
constexpr std::string_view kCreate =
    "BEGIN;\n"
    "CREATE TABLE IF NOT EXISTS hash (\n"
    "    id       BIGINT NOT NULL PRIMARY KEY,\n"
    "    sha1     VARCHAR(50) NULL,\n"
    "    img_hash VARCHAR(50) NULL\n"
    ");\n"
    "CREATE INDEX idx_hash_sha1 ON hash (sha1);\n"
    "COMMIT;";

// The values index `kStatements`, so both lists must keep the same order, with `kStatementCount`
// last.
enum Statement { kBySha1, kById, kReplace, kDelete, kStatementCount };

// Only `sha1` is kept when the new value is NULL: storing (7, NULL, 'y') over (7, 'ab3', 'x')
// leaves (7, 'ab3', 'y'), while a NULL `img_hash` erases the old one.
constexpr std::string_view kStatements[kStatementCount] = {
    "SELECT id, img_hash FROM hash WHERE sha1 = ?1",
    "SELECT sha1, img_hash FROM hash WHERE id = ?1",
    // A row without a key keeps the key stored for the pin: a pin not yet known to the service
    // has no file key, but its import stored the content key of its file.
    "INSERT INTO hash (id, sha1, img_hash) VALUES (?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET "
    "sha1 = coalesce(excluded.sha1, sha1), img_hash = excluded.img_hash",
    "DELETE FROM hash WHERE id = ?1",
};

// Reads the connection's latest error, so it must run before another SQLite call replaces that
// error.
error::Error failure(sqlite3* db) { return error::Error(media::SqliteError::of(db)); }

// NULL becomes none, while an empty text stays an empty string. The length comes from SQLite, not
// from a terminator, and the copy outlives the statement's reset.
std::optional<std::string> column_text(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

void bind_optional(sqlite3_stmt* s, int index, const std::optional<std::string>& text) {
  if (!text) {
    sqlite3_bind_null(s, index);
  } else {
    // SQLITE_TRANSIENT has SQLite copy the text, so the caller's string need not outlive the call.
    sqlite3_bind_text(s, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  }
}

}  // namespace

struct FileHasher::Impl {
  std::mutex mutex;
  sqlite3* db = nullptr;
  media::StatementCache statements{kStatements};

  // Statements go first: `sqlite3_close` refuses to close a connection that still has unfinalized
  // ones. A null `db`, left by an open that failed early, is a no-op for it.
  ~Impl() {
    statements.finalize();
    sqlite3_close(db);
  }

  // The statement, reset and cleared, under the caller's lock.
  std::expected<sqlite3_stmt*, error::Error> statement(Statement which) {
    return statements.get(db, which);
  }

  // Copies the text because `sqlite3_exec` needs a terminating zero, which a string_view does not
  // promise. It stops at the first failing statement and leaves a transaction already begun open,
  // so the caller has to end it.
  std::expected<void, error::Error> exec(std::string_view sql) {
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      return std::unexpected(failure(db));
    }
    return {};
  }

  // Gives an empty list when no row matches, and the rows in no promised order. Each row's `sha1`
  // is filled from `key`, as the query matched on it.
  std::expected<std::vector<Hash>, error::Error> by_sha1(const std::string& key) {
    auto s = statement(kBySha1);
    if (!s) return std::unexpected(std::move(s.error()));
    sqlite3_bind_text(*s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    std::vector<Hash> rows;
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
      rows.push_back(Hash{sqlite3_column_int64(*s, 0), key, column_text(*s, 1)});
    }
    // The loop also ends on an error; the rows gathered so far are then dropped rather than
    // returned as a full answer.
    if (rc != SQLITE_DONE) {
      auto e = failure(db);
      sqlite3_reset(*s);
      return std::unexpected(std::move(e));
    }
    sqlite3_reset(*s);
    return rows;
  }

  // The stored row of a pin: (sha1, img_hash); none when there is none or it cannot be read.
  std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> by_id(
      std::int64_t id) {
    auto s = statement(kById);
    if (!s) return std::nullopt;
    sqlite3_bind_int64(*s, 1, id);
    std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> row;
    if (sqlite3_step(*s) == SQLITE_ROW) row.emplace(column_text(*s, 0), column_text(*s, 1));
    // The step stopped on a row, so the query is still running; without the reset it would keep
    // its read transaction open.
    sqlite3_reset(*s);
    return row;
  }

  std::expected<void, error::Error> replace(const Hash& hash) {
    auto s = statement(kReplace);
    if (!s) return std::unexpected(std::move(s.error()));
    sqlite3_bind_int64(*s, 1, hash.id);
    bind_optional(*s, 2, hash.sha1);
    bind_optional(*s, 3, hash.img_hash);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) {
      auto e = failure(db);
      sqlite3_reset(*s);
      sqlite3_clear_bindings(*s);
      return std::unexpected(std::move(e));
    }
    sqlite3_reset(*s);
    // Frees the text copies made for the bindings now, not at the statement's next use.
    sqlite3_clear_bindings(*s);
    return {};
  }
};

std::string Hash::debug() const {
  return models::DebugForm("Hash")
      .field("id", id)
      .field("sha1", sha1)
      .field("img_hash", img_hash)
      .finish();
}

std::expected<FileHasher, error::Error> FileHasher::open(const std::string& path) {
  // Owned from the start, so that each early return below closes the connection through `~Impl`.
  auto impl = std::make_shared<Impl>();
  auto opened = media::open_store_file(path, impl->db);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const bool is_new = *opened;
  if (auto r = impl->exec(kSettings); !r) return std::unexpected(std::move(r.error()));
  if (is_new) {
    if (auto r = impl->exec(kCreate); !r) return std::unexpected(std::move(r.error()));
  }
  return FileHasher(path, std::move(impl));
}

namespace {

error::Error os_error(int code) {
  return error::Error(std::error_code(code, std::generic_category()));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take only part: if 4 of 10 bytes go, the loop continues at byte 4 with 6 left. On
// failure `errno` still holds the cause for the caller.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<ReadFile, ReadError> read_file(const std::filesystem::path& file,
                                             const ReadOptions& options) {
  const auto io = [](int code) {
    return std::unexpected(ReadError{ReadError::Why::Io, os_error(code)});
  };
  const auto not_regular = [] {
    return std::unexpected(ReadError{ReadError::Why::NotRegular, os_error(EINVAL)});
  };
  // Looked at before it is opened, as opening some devices already acts on them; and again once
  // open, for what the name meant by then. Opening does not wait for a FIFO's writer.
  struct stat named {};
  if (::stat(file.c_str(), &named) != 0) return io(errno);
  if (!S_ISREG(named.st_mode)) return not_regular();
  Fd in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) return io(errno);
  // This second look also supplies the size that bounds the reading and the permission bits for
  // the copy.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return io(errno);
  if (!S_ISREG(st.st_mode)) return not_regular();
  // Non-blocking mode was for the open alone. Only that bit is cleared, so the other status flags
  // stay as they are.
  const int flags = ::fcntl(in.fd, F_GETFL);
  if (flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return io(errno);

  // Every byte up to the size it had when opened: a read may return fewer bytes than asked
  // before the end, so only a read of none ends a file that shrank meanwhile.
  auto remaining = static_cast<std::uint64_t>(st.st_size);
  // Left uninitialised: every byte used comes from a read.
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBuffer);
  // Fills the buffer with up to `want` bytes; the number read, or the errno.
  const auto fill = [&](std::size_t want) -> std::expected<std::size_t, int> {
    std::size_t got = 0;
    // Loops over short reads, so fewer than `want` bytes means the end. A file of 100 bytes that
    // grows to 150 meanwhile still yields 100, because `remaining` started at 100.
    while (got < want && remaining > 0) {
      const std::size_t ask =
          static_cast<std::size_t>(std::min<std::uint64_t>(want - got, remaining));
      const ssize_t n = ::read(in.fd, buffer.get() + got, ask);
      if (n == 0) {
        remaining = 0;
        break;
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      got += static_cast<std::size_t>(n);
      remaining -= static_cast<std::uint64_t>(n);
    }
    return got;
  };

  // The check sees at most one buffer: a `check_bytes` of 3000000 is cut to 1048576. With 0 the
  // first fill takes a whole buffer and `check_head`, if set, gets an empty span.
  const std::size_t check = std::min(options.check_bytes, kBuffer);
  auto first = fill(check > 0 ? check : kBuffer);
  if (!first) return io(first.error());
  // Must come before the copy is opened, since O_TRUNC would already have emptied a file standing
  // there.
  if (options.check_head) {
    if (auto ok = options.check_head(
            std::span<const std::uint8_t>(buffer.get(), std::min(*first, check)));
        !ok) {
      return std::unexpected(ReadError{ReadError::Why::Refused, std::move(ok.error())});
    }
  }

  Fd out;
  // A copy cut short (a full disk, a failing read) is removed: no part of a file is left behind.
  struct PartialCopy {
    const std::filesystem::path* path = nullptr;
    ~PartialCopy() {
      if (path != nullptr) ::unlink(path->c_str());
    }
  } partial;
  if (const std::filesystem::path* copy_to = options.copy_to) {
    // The copy keeps the source's permission bits, as a file-system copy does. Its folder is made
    // again should the masters folder's cleaning take it meanwhile.
    auto created = util::create_in_folder(*copy_to, [&] {
      out.fd = ::open(copy_to->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
      return out.fd < 0 ? std::error_code(errno, std::generic_category()) : std::error_code();
    });
    if (!created) return std::unexpected(ReadError{ReadError::Why::Io, std::move(created.error())});
    // Set only once the open succeeded, so a failed open removes nothing; from here each early
    // return deletes the copy.
    partial.path = copy_to;
    // The mode given to `open` is narrowed by the umask and ignored for a file that exists. With
    // umask 022 a source of 0664 would give 0644; this restores 0664.
    if (::fchmod(out.fd, st.st_mode & 07777) != 0) return io(errno);
  }
  util::Sha1 digest;
  ReadFile read;
  // Bounded by the file's size, so a large `head_limit` does not reserve memory for bytes that
  // cannot come.
  read.head.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(options.head_limit, static_cast<std::uint64_t>(st.st_size))));
  std::size_t size = *first;
  // The bytes read for the check are still in the buffer and are handled first; each round then
  // refills it, and a size of 0 ends the file.
  while (size > 0) {
    const char* bytes = reinterpret_cast<const char*>(buffer.get());
    digest.update(std::string_view(bytes, size));
    if (read.head.size() < options.head_limit) {
      // Takes only what the head still lacks: with a limit of 1500000, the first full buffer gives
      // 1048576 bytes and the second 451424.
      const std::size_t keep = std::min(size, options.head_limit - read.head.size());
      read.head.insert(read.head.end(), buffer.get(), buffer.get() + keep);
    }
    if (out.fd >= 0 && !write_all(out.fd, bytes, size)) return io(errno);
    read.length += size;
    auto next = fill(kBuffer);
    if (!next) return io(next.error());
    size = *next;
  }
  if (out.fd >= 0) {
    // Taken out of `out` first, so its destructor cannot close the number again. The result
    // matters because some write errors show only at close, and the copy is still marked for
    // removal then.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) return io(errno);
  }
  partial.path = nullptr;
  // Uses the bytes really read, not the size at opening. The length is not padded: 255 bytes give
  // the 40 digest digits followed by "ff", an empty file the digits followed by "0".
  read.key = fmt::format("{}{:x}", util::to_hex(digest.finish()), read.length);
  return read;
}

// Default options mean no check, no head and no copy. The reason `why` is dropped, so a folder or
// device shows only as the EINVAL error.
std::expected<std::string, error::Error> content_key(const std::filesystem::path& file) {
  auto read = read_file(file, {});
  if (!read) return std::unexpected(std::move(read.error().error));
  return std::move(read->key);
}

std::expected<std::vector<Hash>, error::Error> FileHasher::detect(
    const std::filesystem::path& file) const {
  auto key = content_key(file);
  if (!key) return std::unexpected(std::move(key.error()));
  std::lock_guard lock(impl_->mutex);
  return impl_->by_sha1(*key);
}

std::expected<std::vector<Hash>, error::Error> FileHasher::get_hash_by_sha1(
    const std::string& key) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->by_sha1(key);
}

// Steps the statement itself instead of using `by_id`, which gives none for a failed read too;
// here a failure must reach the caller as an error.
std::expected<std::optional<std::string>, error::Error> FileHasher::stored_key(
    std::int64_t id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = impl_->statement(kById);
  if (!s) return std::unexpected(std::move(s.error()));
  sqlite3_bind_int64(*s, 1, id);
  const int rc = sqlite3_step(*s);
  std::optional<std::string> key;
  if (rc == SQLITE_ROW) key = column_text(*s, 0);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    auto e = failure(impl_->db);
    sqlite3_reset(*s);
    return std::unexpected(std::move(e));
  }
  sqlite3_reset(*s);
  return key;
}

// One lock spans the comparison, the write and the lookup, so no other user of this connection can
// change the row between them.
std::expected<std::vector<Hash>, error::Error> FileHasher::insert(const Hash& hash) const {
  std::lock_guard lock(impl_->mutex);
  if (auto stored = impl_->by_id(hash.id)) {
    // Compares with the key the row would end up with: a stored ("ab1", "x") and a new (none, "x")
    // count as the same and nothing is written, while (none, "y") is written. If the stored row
    // cannot be read, the write goes ahead and reports its own outcome.
    const std::optional<std::string>& key = hash.sha1 ? hash.sha1 : stored->first;
    if (stored->first == key && stored->second == hash.img_hash) return std::vector<Hash>{};
  }
  if (auto r = impl_->replace(hash); !r) return std::unexpected(std::move(r.error()));
  if (!hash.sha1) return std::vector<Hash>{};
  return impl_->by_sha1(*hash.sha1);
}

// If an id occurs twice, the later row wins, except that one without a key keeps the earlier key.
// An empty span commits an empty transaction.
std::expected<void, error::Error> FileHasher::batch_insert(std::span<const Hash> hashes) const {
  std::lock_guard lock(impl_->mutex);
  if (auto r = impl_->exec("BEGIN"); !r) return r;
  for (const Hash& hash : hashes) {
    if (auto r = impl_->replace(hash); !r) {
      (void)impl_->exec("ROLLBACK");
      return r;
    }
  }
  // A failed commit can leave the transaction open, and the next BEGIN on this shared connection
  // would then fail; hence the rollback. `r` already holds the commit's error.
  if (auto r = impl_->exec("COMMIT"); !r) {
    (void)impl_->exec("ROLLBACK");
    return r;
  }
  return {};
}

std::expected<std::uint64_t, error::Error> FileHasher::delete_hash(std::int64_t id) const {
  std::lock_guard lock(impl_->mutex);
  auto s = impl_->statement(kDelete);
  if (!s) return std::unexpected(std::move(s.error()));
  sqlite3_bind_int64(*s, 1, id);
  const int rc = sqlite3_step(*s);
  // After a failed step the reset reports that step's error again, so the error read below is
  // still the delete's.
  sqlite3_reset(*s);
  if (rc != SQLITE_DONE) return std::unexpected(failure(impl_->db));
  // 1 or 0, as the id is the primary key; a pin without a row is not an error.
  return static_cast<std::uint64_t>(sqlite3_changes(impl_->db));
}

Hash pin_hash(const models::Pin& pin) {
  std::optional<std::string> sha1;
  // "ab12-x" gives "ab12". Without a "-", `find` gives npos and the whole key is kept. No file key
  // gives none, which makes `insert` keep the stored key.
  if (pin.file_key) sha1 = pin.file_key->substr(0, pin.file_key->find('-'));
  return Hash{pin.id, std::move(sha1), pin.img_hash};
}

}  // namespace tuvel_library::file_hasher
