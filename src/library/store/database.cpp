#include "library/store/database.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"
#include "library/schema/create.h"
#include "library/schema/indexes.h"
#include "library/schema/pin_days.h"
#include "library/schema/tables.h"
#include "library/schema/triggers.h"
#include "library/schema/upgrade.h"
#include "library/store/from_service.h"
#include "library/store/json_text.h"
#include "library/store/statement.h"
#include "library/util/files.h"
#include "library/util/sqlite_settings.h"

namespace tuvel_library::store {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::database";
constexpr std::string_view kMemoryPath = ":memory:";
// SQLite's number for synchronous NORMAL (OFF is 0, FULL 2).
constexpr std::int64_t kSynchronousNormal = 1;
// The calling thread's `Database::Unsynced` scopes, and those of them for edits.
thread_local int unsynced_depth = 0;
thread_local int unsynced_edits = 0;

namespace s = schema;
using error::Error;

Statement select_kv(std::string_view key) {
  return select(s::kvs.all()).from(s::kvs).where(s::kvs.k == key);
}

std::expected<std::optional<std::string>, SqlError> read_value(Connection& c,
                                                               std::string_view key) {
  return c.query_first(select_kv(key), [](Row& r) {
    r.next<std::string>();
    return r.next<std::string>();
  });
}

std::expected<bool, SqlError> has_tables(Connection& c) {
  auto n = c.query_first(raw_sql("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"),
                         [](Row& r) { return r.next<std::int64_t>(); });
  if (!n) return std::unexpected(std::move(n.error()));
  return n->value_or(0) > 0;
}

// Digits with one optional leading plus sign, fitting 32 bits.
std::optional<std::uint32_t> parse_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A database without a version row counts as version 1.
std::expected<std::uint32_t, Error> read_version(Connection& c) {
  auto text = read_value(c, kSchemaVersionKey);
  if (!text) return std::unexpected(Error(std::move(text.error())));
  if (!*text) return 1;
  auto v = parse_version(**text);
  if (!v) return std::unexpected(Error::unknown(**text));
  return *v;
}

// Runs `sql(c)` in one immediate transaction unless `done(c)` already holds. `done` is checked
// again under the write lock: another process may have done it meanwhile.
template <class Done, class Sql>
std::expected<void, Error> batch_unless_done(Connection& c, Done done, Sql sql) {
  auto before = done(c);
  if (!before) return std::unexpected(Error(std::move(before.error())));
  if (*before) return {};
  return c.immediate_transaction([&](Connection& tx) -> std::expected<void, Error> {
    auto again = done(tx);
    if (!again) return std::unexpected(Error(std::move(again.error())));
    if (*again) return {};
    auto text = sql(tx);
    if (!text) return std::unexpected(Error(std::move(text.error())));
    if (auto r = tx.batch(*text); !r) return std::unexpected(Error(r.error()));
    return {};
  });
}

std::expected<void, Error> create_schema(Connection& c) {
  return batch_unless_done(c, has_tables, [](Connection&) -> std::expected<std::string, SqlError> {
    return schema::schema_sql_v1();
  });
}

std::expected<void, Error> upgrade_schema(Connection& c) {
  auto version = read_version(c);
  if (!version) return std::unexpected(std::move(version.error()));
  LOG_INFO("Current schema version: {}", *version);
  if (*version == schema::current_version() || !schema::schema_upgrade_sql(*version)) return {};
  return c.immediate_transaction([](Connection& tx) -> std::expected<void, Error> {
    // Read again under the write lock, so two processes never run the same steps.
    auto stored = read_version(tx);
    if (!stored) return std::unexpected(std::move(stored.error()));
    auto sql = schema::schema_upgrade_sql(*stored);
    if (!sql) return {};
    LOG_INFO("Upgrading schema: {} => {}", *stored, schema::current_version());
    if (auto r = tx.batch(*sql); !r) return std::unexpected(Error(r.error()));
    return {};
  });
}

// The browsing statements that the file lacks although their tables are there: CREATE INDEX for
// each missing browsing index, DROP INDEX for each retired one still present.
std::expected<std::vector<std::string>, SqlError> missing_browsing_indexes(Connection& c) {
  auto names = c.query(raw_sql("SELECT name FROM sqlite_master WHERE type IN ('table', 'index')"),
                       [](Row& r) { return r.next<std::string>(); });
  if (!names) return std::unexpected(std::move(names.error()));
  const auto present = [&](std::string_view name) {
    return std::ranges::find(*names, name) != names->end();
  };
  std::vector<std::string> missing;
  for (const schema::IndexDef& index : schema::browsing_indexes()) {
    if (present(index.table) && !present(index.name)) missing.emplace_back(index.sql);
  }
  for (std::string_view retired : schema::retired_indexes()) {
    if (present(retired)) missing.push_back("DROP INDEX IF EXISTS " + std::string(retired) + ";");
  }
  return missing;
}

// Builds the missing browsing indexes once (a big library takes a few seconds); later opens only
// read the schema.
std::expected<void, Error> add_browsing_indexes(Connection& c) {
  const auto complete = [](Connection& conn) -> std::expected<bool, SqlError> {
    auto missing = missing_browsing_indexes(conn);
    if (!missing) return std::unexpected(std::move(missing.error()));
    return missing->empty();
  };
  return batch_unless_done(c, complete, [](Connection& tx) -> std::expected<std::string, SqlError> {
    auto missing = missing_browsing_indexes(tx);
    if (!missing) return std::unexpected(std::move(missing.error()));
    LOG_INFO("Adding the browsing indexes");
    std::string sql;
    for (const std::string& statement : *missing) {
      sql += statement;
      sql += '\n';
    }
    return sql;
  });
}

// SQLite's own 2 MiB page cache, for a walk whose pages are not read again soon: through the
// large cache (kPageCacheSettings) each of its pages would take memory never touched before, a
// page fault apiece.
constexpr std::string_view kWalkCacheSettings = "PRAGMA cache_size = -2000;";

// How many of the day counts' objects the file holds (the pins table first: without it there is
// nothing to count).
std::expected<std::size_t, SqlError> pin_days_objects(Connection& c) {
  std::string names = "'pins'";
  for (std::string_view name : schema::pin_days::object_names()) {
    names += fmt::format(", '{}'", name);
  }
  auto n =
      c.query_first(raw_sql("SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")"),
                    [](Row& r) { return r.next<std::int64_t>(); });
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::size_t>(n->value_or(0));
}

// Whether every object of the day counts reads as this build makes it.
std::expected<bool, SqlError> objects_current(Connection& c) {
  const auto names = schema::pin_days::object_names();
  const auto statements = schema::pin_days::create_statements();
  for (std::size_t i = 0; i < names.size(); ++i) {
    Statement stmt = raw_sql("SELECT sql FROM sqlite_master WHERE name = ?");
    stmt.binds.push_back(Value::text(Kind::Text, std::string(names[i])));
    auto stored = c.query_first(stmt, [](Row& r) { return r.next<std::optional<std::string>>(); });
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored || !**stored || ***stored != schema::pin_days::stored_form(statements[i])) {
      return false;
    }
  }
  return true;
}

// The day counts and their triggers, made and filled where any part of them is missing or made
// by another build (an older file; a few seconds for a big library), and counted again when their
// total no longer matches the pins (a write that bypassed the triggers, such as a REPLACE). Gives
// whether the file has them: a file without a pins table has not.
std::expected<bool, Error> add_pin_days(Connection& c) {
  auto have = pin_days_objects(c);
  if (!have) return std::unexpected(Error(std::move(have.error())));
  if (*have == 0) return false;  // no pins table
  const std::size_t complete = schema::pin_days::object_names().size() + 1;
  const auto total_matches = [](Connection& conn) -> std::expected<bool, SqlError> {
    // The count walks a whole index of the pins (about 20 MB at a million pins) once: through
    // the small cache, which made it several times cheaper at start-up.
    if (auto r = conn.batch(kWalkCacheSettings); !r) return std::unexpected(std::move(r.error()));
    auto same = conn.query_first(
        raw_sql(fmt::format("SELECT (SELECT COUNT(*) FROM pins) = coalesce((SELECT pins FROM "
                            "pin_days WHERE scope = {} AND board = 0 AND day = '{}'), 0)",
                            schema::pin_days::kAllPins, schema::pin_days::kTotal)),
        [](Row& r) { return r.next<std::int64_t>(); });
    if (auto r = conn.batch(kPageCacheSettings); !r) return std::unexpected(std::move(r.error()));
    if (!same) return std::unexpected(std::move(same.error()));
    return same->value_or(0) == 1;
  };
  const auto ready = [&](Connection& conn) -> std::expected<bool, SqlError> {
    auto n = pin_days_objects(conn);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n != complete) return false;
    auto current = objects_current(conn);
    if (!current) return std::unexpected(std::move(current.error()));
    if (!*current) return false;
    return total_matches(conn);
  };
  auto r = batch_unless_done(c, ready, [](Connection&) -> std::expected<std::string, SqlError> {
    LOG_INFO("Counting the pins per day");
    std::string sql = "DROP TABLE IF EXISTS pin_days;\n";
    for (std::string_view name : schema::pin_days::object_names().subspan(1)) {
      sql += fmt::format("DROP TRIGGER IF EXISTS {};\n", name);
    }
    return sql + schema::pin_days::create_sql() + schema::pin_days::fill_sql();
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

// A file that another handle has moved to the write-ahead log (the first import finished) stays
// there: leaving it needs the only connection, so asking for the pre-import journal would fail at
// once with "database is locked" while that handle is open. The file's header says so (its read
// and write versions are 2) without taking any lock.
bool uses_write_ahead_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[20] = {};
  if (!in.read(header, sizeof header)) return false;
  return std::string_view(header, 16) == std::string_view("SQLite format 3\0", 16) &&
         header[18] == 2 && header[19] == 2;
}

std::expected<void, Error> apply_imported_settings(Connection& c) {
  // The pre-import settings turned syncing off; the write-ahead log runs with SQLite's default.
  const std::string settings = util::sqlite_settings(true) + "PRAGMA synchronous = FULL;";
  if (auto r = c.batch(settings); !r) return std::unexpected(Error(r.error()));
  return {};
}

}  // namespace

std::expected<Database, Error> Database::open(const std::string& path, bool is_imported,
                                              Options options) {
  if (path != kMemoryPath && options.create) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (auto r = util::ensure_dir_exists(path); !r) return std::unexpected(std::move(r.error()));
    }
  }
  auto conn = Connection::open(path, options.create);
  if (!conn) return std::unexpected(Error(std::move(conn.error())));

  const bool imported = is_imported || (path != kMemoryPath && uses_write_ahead_log(path));
  const std::string settings = util::sqlite_settings(imported);
  LOG_DEBUG("SQLite> {}\n{}", path, settings);
  if (auto r = conn->batch(settings); !r) return std::unexpected(Error(r.error()));
  if (auto r = conn->batch(kPageCacheSettings); !r) return std::unexpected(Error(r.error()));

  if (auto r = create_schema(*conn); !r) return std::unexpected(std::move(r.error()));
  if (auto r = upgrade_schema(*conn); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_browsing_indexes(*conn); !r) return std::unexpected(std::move(r.error()));
  auto pin_days = add_pin_days(*conn);
  if (!pin_days) return std::unexpected(std::move(pin_days.error()));
  if (auto r = note_changes_from_service(*conn); !r) return std::unexpected(Error(r.error()));

  std::filesystem::path key_dir;
  if (options.key_dir) {
    key_dir = *options.key_dir;
  } else if (auto dir = DataProtector::default_key_dir()) {
    key_dir = *dir;
  }
  auto impl =
      std::make_shared<Impl>(std::move(*conn), options.node, DataProtector(std::move(key_dir)),
                             *pin_days, path == kMemoryPath ? std::string() : path);
  impl->write_ahead_log = imported && !impl->path.empty();
  // Runs under the connection lock, at each commit: an edit committed lowered is not on the disk
  // yet.
  sqlite3_commit_hook(
      impl->conn.handle(),
      [](void* data) {
        auto* held = static_cast<Impl*>(data);
        if (unsynced_edits > 0 && held->lowered_from && *held->lowered_from > kSynchronousNormal) {
          held->unsynced = true;
        }
        return 0;
      },
      impl.get());
  return Database(std::move(impl));
}

std::expected<void, Error> Database::enable_triggers() const {
  std::lock_guard lock(impl_->mutex);
  impl_->settle();
  auto r = impl_->conn.immediate_transaction([](Connection& tx) -> std::expected<void, Error> {
    if (auto b = tx.batch(schema::trigger_sql_v1()); !b) return std::unexpected(Error(b.error()));
    return {};
  });
  if (!r) return r;
  return imported_settings_applied();
}

std::expected<void, Error> Database::use_imported_settings() const {
  std::lock_guard lock(impl_->mutex);
  impl_->settle();
  return imported_settings_applied();
}

// Under the connection lock.
std::expected<void, Error> Database::imported_settings_applied() const {
  if (auto r = apply_imported_settings(impl_->conn); !r) return r;
  if (!impl_->path.empty()) impl_->write_ahead_log.store(true, std::memory_order_release);
  return {};
}

Connection* Database::Impl::reading_connection() {
  if (reader) return &*reader;
  if (reader_failed) return nullptr;
  auto opened = Connection::open(path, false);
  if (opened) {
    // It only reads: the writes stay with the one connection that `mutex` guards.
    if (auto r = opened->batch("PRAGMA busy_timeout = 60000;\nPRAGMA query_only = 1;"); r) {
      reader.emplace(std::move(*opened));
      return &*reader;
    }
  }
  // The reads go on through the main connection.
  LOG_WARN("Cannot open a reading connection to {}; reads wait for the writer", path);
  reader_failed = true;
  return nullptr;
}

Database::Unsynced::Unsynced(Use use) : use_(use) {
  ++unsynced_depth;
  if (use_ == Use::Edits) ++unsynced_edits;
}
Database::Unsynced::~Unsynced() {
  --unsynced_depth;
  if (use_ == Use::Edits) --unsynced_edits;
}

void Database::Impl::settle() {
  if (unsynced_depth > 0) {
    if (!lowered_from) {
      auto level = conn.query_first(raw_sql("PRAGMA synchronous"),
                                    [](Row& r) { return r.next<std::int64_t>(); });
      // A setting that cannot be read is left as it is: the commits wait for the disk.
      if (!level) return;
      const std::int64_t own = level->value_or(kSynchronousNormal);
      // A connection that does not wait for the disk at all (before the first import) stays so.
      if (own > kSynchronousNormal && !conn.batch("PRAGMA synchronous = NORMAL;")) return;
      lowered_from = own;
    }
    return;
  }
  if (!lowered_from) return;
  if (*lowered_from > kSynchronousNormal) {
    if (auto r = conn.batch(fmt::format("PRAGMA synchronous = {};", *lowered_from)); !r) {
      // Kept lowered rather than guessed at: the next operation tries again.
      LOG_ERROR("Cannot restore the synchronous setting: {}", r.error().text());
      unsynced = true;
      return;
    }
  }
  lowered_from.reset();
}

std::expected<void, Error> Database::flush_to_disk() const {
  if (impl_->wal_path.empty()) return {};
  std::lock_guard lock(impl_->flush_mutex);
  {
    // The commit hook runs before the commit's pages are written, under the connection lock: the
    // flag is taken under that lock, so that every commit it stands for has been written.
    std::lock_guard conn_lock(impl_->mutex);
    if (!impl_->unsynced.exchange(false)) return {};
  }
  // The log is written by this connection and read back by SQLite after a power cut: flushing
  // the file through a descriptor of its own puts on the disk everything written to it before.
  const auto flush = [](const std::string& path, int flags) -> std::error_code {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
      // No log: every commit has gone into the file itself, which a checkpoint flushed.
      return errno == ENOENT ? std::error_code() : std::error_code(errno, std::generic_category());
    }
    const int rc = ::fdatasync(fd);
    const std::error_code e =
        rc == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
    ::close(fd);
    return e;
  };
  std::error_code e = flush(impl_->wal_path, O_RDONLY);
  if (!e && !impl_->folder_flushed) {
    e = flush(std::filesystem::path(impl_->wal_path).parent_path().string(),
              O_RDONLY | O_DIRECTORY);
    if (!e) impl_->folder_flushed = true;
  }
  if (e) {
    impl_->unsynced = true;
    return std::unexpected(Error(e));
  }
  return {};
}

std::expected<std::int64_t, Error> Database::next_id() const {
  auto id = impl_->flake.generate();
  if (!id) return std::unexpected(std::move(id.error()));
  return static_cast<std::int64_t>(*id);
}

std::expected<std::optional<std::string>, Error> Database::read_json(std::string_view key) const {
  auto stored = with_conn([&](Connection& c) { return read_value(c, key); });
  if (!stored) return std::unexpected(Error(std::move(stored.error())));
  if (!*stored) return std::nullopt;
  std::string text = std::move(**stored);

  // The account record is stored protected; an old plain record (it begins with "{") is read
  // as it is.
  if (key == kAuthKey && !text.starts_with('{')) {
    auto plain = impl_->protector.unprotect(text);
    if (!plain) {
      LOG_WARN("The stored account record cannot be unprotected; reading it as signed out");
      return std::nullopt;
    }
    text = std::move(*plain);
  }
  if (auto v = validate_json(text); !v) return std::unexpected(Error(std::move(v.error())));
  return text;
}

std::expected<void, Error> Database::write_json(std::string_view key, std::string_view json) const {
  if (auto v = validate_json(json); !v) return std::unexpected(Error(std::move(v.error())));
  std::string stored(json);
  if (key == kAuthKey) {
    auto sealed = impl_->protector.protect(json);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    stored = std::move(*sealed);
  }
  const Statement stmt = replace_into(s::kvs).values({s::kvs.k.set(key), s::kvs.v.set(stored)});
  auto r = with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

std::expected<void, Error> Database::delete_json(std::string_view key) const {
  const Statement stmt = delete_from(s::kvs).where(s::kvs.k == key);
  auto r = with_conn([&](Connection& c) { return c.execute(stmt); });
  if (!r) return std::unexpected(Error(std::move(r.error())));
  return {};
}

}  // namespace tuvel_library::store
