#include "library/store/connection.h"

#include <fmt/format.h>

#include <variant>

#include "base/log.h"
#include "library/util/sqlite_settings.h"

namespace tuvel_library::store {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::database";

// Dynamic statements make new texts; past this many the cache starts again.
constexpr std::size_t kMaxCached = 512;

// The statement journal (the pages a savepoint, or a statement inside a transaction, would put
// back) stays in memory up to this size; past it SQLite moves it to a temporary file of its own.
// SQLite's 64 KiB made each step of a pin action (five pins, a savepoint each, in one
// transaction) create, write and delete such a file. The size is also that of the journal's
// memory chunks, each of which the move to the file writes in one call, and SQLite's unix file
// layer writes at most 128 KiB - 1 bytes a call: a larger size fails every journal that outgrows
// it with "database or disk is full" (4 MiB failed a million-pin index rebuild). Set for the
// process before SQLite is first used (a static initializer: SQLite refuses the setting once it
// has started, and a refusal leaves its default, which is only slower).
constexpr int kStatementJournalInMemory = 127 << 10;
[[maybe_unused]] const bool statement_journal_set =
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementJournalInMemory) == SQLITE_OK;

}  // namespace

Row::Row(sqlite3_stmt* stmt) : stmt_(stmt), count_(sqlite3_column_count(stmt)) {}

Transaction::Transaction(Connection* conn, std::string commit_sql, std::string rollback_sql)
    : conn_(conn), commit_sql_(std::move(commit_sql)), rollback_sql_(std::move(rollback_sql)) {}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)),
      commit_sql_(std::move(other.commit_sql_)),
      rollback_sql_(std::move(other.rollback_sql_)) {}

Transaction::~Transaction() {
  if (conn_ == nullptr) return;
  // After some errors (a full disk, an I/O error) SQLite has undone the whole transaction itself:
  // there is nothing left to roll back.
  if (sqlite3_get_autocommit(conn_->db_) != 0) {
    if (commit_sql_.starts_with("RELEASE")) --conn_->savepoint_depth_;
    return;
  }
  if (auto r = conn_->batch(rollback_sql_); !r) {
    LOG_ERROR("Rollback failed: {}", r.error().text());
  }
  if (commit_sql_.starts_with("RELEASE")) --conn_->savepoint_depth_;
}

std::expected<void, SqlError> Transaction::commit() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (auto r = conn->batch(commit_sql_); !r) {
    // A failed COMMIT leaves the transaction open unless SQLite undid it already: end it so the
    // connection stays usable.
    if (sqlite3_get_autocommit(conn->db_) == 0) {
      if (auto rb = conn->batch(rollback_sql_); !rb)
        LOG_ERROR("Rollback failed: {}", rb.error().text());
    }
    if (commit_sql_.starts_with("RELEASE")) --conn->savepoint_depth_;
    return r;
  }
  if (commit_sql_.starts_with("RELEASE")) --conn->savepoint_depth_;
  return {};
}

std::expected<Connection, ConnectError> Connection::open(const std::string& path, bool create) {
  sqlite3* db = nullptr;
  // A Connection is used by one thread at a time (its owner holds a lock around every use), so
  // SQLite's own per-call locking is left out.
  const int flags = create ? kOpenFlags : kOpenFlags & ~SQLITE_OPEN_CREATE;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    sqlite3_close(db);
    return std::unexpected(ConnectError{SqlError::sqlite(code, std::move(message))});
  }
  Connection conn(db);
  sqlite3_extended_result_codes(db, 1);
  util::keep_wal_files(db);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, kVariableLimit);
  int enabled = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || !enabled) {
    return std::unexpected(ConnectError{conn.last_error()});
  }
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      savepoint_depth_(other.savepoint_depth_) {
  other.cache_.clear();
}

Connection::~Connection() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  cache_.clear();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqlError Connection::last_error() const {
  return SqlError::sqlite(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

std::expected<void, SqlError> Connection::batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string m = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return std::unexpected(SqlError::sqlite(sqlite3_extended_errcode(db_), std::move(m)));
  }
  return {};
}

std::expected<void, SqlError> Connection::run(
    const Statement& stmt, const std::function<std::expected<bool, SqlError>(Row&)>& on_row) {
  if (stmt.refused) return std::unexpected(SqlError::build(*stmt.refused));

  sqlite3_stmt* s = nullptr;
  Cached* cached = nullptr;
  if (stmt.cacheable) {
    if (auto it = cache_.find(stmt.sql); it != cache_.end() && !it->second.busy) {
      cached = &it->second;
      s = cached->stmt;
    }
  }
  if (s == nullptr) {
    const unsigned flags = stmt.cacheable ? SQLITE_PREPARE_PERSISTENT : 0;
    if (sqlite3_prepare_v3(db_, stmt.sql.c_str(), static_cast<int>(stmt.sql.size()), flags, &s,
                           nullptr) != SQLITE_OK) {
      return std::unexpected(last_error());
    }
    if (stmt.cacheable && !cache_.contains(stmt.sql)) {
      if (cache_.size() >= kMaxCached) {
        for (auto it = cache_.begin(); it != cache_.end();) {
          if (it->second.busy) {
            ++it;
          } else {
            sqlite3_finalize(it->second.stmt);
            it = cache_.erase(it);
          }
        }
      }
      cached = &cache_.emplace(stmt.sql, Cached{s, false}).first->second;
    }
  }
  if (cached) cached->busy = true;
  // Puts the statement back (or away) however the run ends.
  struct Release {
    sqlite3_stmt* s;
    Cached* cached;
    ~Release() {
      if (cached) {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        cached->busy = false;
      } else {
        sqlite3_finalize(s);
      }
    }
  } release{s, cached};

  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(s)) != stmt.binds.size()) {
    return std::unexpected(
        SqlError::build(fmt::format("The statement has {} markers but {} values",
                                    sqlite3_bind_parameter_count(s), stmt.binds.size())));
  }
  for (std::size_t i = 0; i < stmt.binds.size(); ++i) {
    const Value& v = stmt.binds[i];
    const int at = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (v.is_null()) {
      rc = sqlite3_bind_null(s, at);
    } else if (const auto* n = std::get_if<std::int64_t>(&v.data)) {
      rc = v.kind == Kind::Int64 ? sqlite3_bind_int64(s, at, *n)
                                 : sqlite3_bind_int(s, at, static_cast<int>(*n));
    } else {
      const auto& t = std::get<std::string>(v.data);
      rc = v.kind == Kind::Blob
               ? sqlite3_bind_blob(s, at, t.data(), static_cast<int>(t.size()), SQLITE_STATIC)
               : sqlite3_bind_text(s, at, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return std::unexpected(last_error());
  }

  Row row(s);
  while (true) {
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(last_error());
    row.index_ = 0;
    auto go_on = on_row(row);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
  }
}

std::expected<std::int64_t, SqlError> Connection::execute(const Statement& stmt) {
  auto r = run(stmt, [](Row&) -> std::expected<bool, SqlError> { return true; });
  if (!r) return std::unexpected(std::move(r.error()));
  return sqlite3_changes64(db_);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::expected<Transaction, SqlError> Connection::begin() {
  if (in_transaction()) return std::unexpected(SqlError::nested_transaction());
  if (auto r = batch("BEGIN"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(this, "COMMIT", "ROLLBACK");
}

std::expected<Transaction, SqlError> Connection::begin_immediate() {
  if (in_transaction()) return std::unexpected(SqlError::nested_transaction());
  if (auto r = batch("BEGIN IMMEDIATE"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(this, "COMMIT", "ROLLBACK");
}

std::expected<Transaction, SqlError> Connection::savepoint() {
  const std::string name = fmt::format("tuvel_savepoint_{}", savepoint_depth_);
  if (auto r = batch("SAVEPOINT " + name); !r) return std::unexpected(std::move(r.error()));
  ++savepoint_depth_;
  return Transaction(this, "RELEASE " + name, "ROLLBACK TO " + name + "; RELEASE " + name);
}

}  // namespace tuvel_library::store
