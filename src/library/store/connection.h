#pragma once

// One SQLite connection: statements run through a cache of prepared statements keyed by their SQL
// text, rows are decoded column by column, and transactions are scoped guards.
//
//   auto rows = conn.query(stmt, [](Row& r) { return IdEntry{r.next<std::int16_t>(),
//                                                            r.next<std::int64_t>()}; });
//
// The reader takes the columns in select order with `next<T>()` (braced initialisation keeps that
// order). When a column fails to decode, every later `next` is skipped, the row is dropped and the
// whole read fails with that column's error: no partial list is ever returned.
//
//   conn.immediate_transaction([&](Connection& c) -> std::expected<void, error::Error> { ... });
//
// commits when the body succeeds and rolls back when it fails or throws. The body's error type only
// needs to be constructible from SqlError. Connections use extended result codes, enforce foreign
// keys and allow at most kVariableLimit bound values per statement; `for_each_chunk` splits longer
// lists inside one transaction.

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/error/sql_error.h"
#include "library/sql/value.h"
#include "library/store/statement.h"

namespace tuvel_library::store {

inline constexpr int kVariableLimit = 999;
// The most rows a query with a LIMIT makes room for before reading.
inline constexpr std::int64_t kReservedRows = 200;
// The library database's page cache, 64 MiB instead of SQLite's 2 MiB: the indexes a big library
// reads at every count, window and delete outgrow the default and would be read from the file
// again and again. Only pages read take memory.
inline constexpr std::string_view kPageCacheSettings = "PRAGMA cache_size = -65536;";
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

class Row {
 public:
  // The next column as a T; after a failure, a default T (the row is dropped anyway).
  template <class T>
  T next() {
    if (error_) return T{};
    if (index_ >= count_) {
      error_ = SqlError::decode(index_, "The row has fewer columns than the reader takes");
      return T{};
    }
    const int index = index_++;
    auto v = SqlValue<T>::read(Cell(stmt_, index));
    if (!v) {
      error_ = SqlError::decode(index, std::move(v.error()));
      return T{};
    }
    return std::move(*v);
  }

  Cell cell(int index) const { return Cell(stmt_, index); }
  int column_count() const { return count_; }
  bool failed() const { return error_.has_value(); }
  SqlError take_error() { return std::move(*error_); }

 private:
  friend class Connection;
  explicit Row(sqlite3_stmt* stmt);

  sqlite3_stmt* stmt_;
  int index_ = 0;
  int count_;
  std::optional<SqlError> error_;
};

class Connection;

// An open transaction or savepoint; rolled back when destroyed before `commit`.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  std::expected<void, SqlError> commit();

 private:
  friend class Connection;
  Transaction(Connection* conn, std::string commit_sql, std::string rollback_sql);

  Connection* conn_;
  std::string commit_sql_;
  std::string rollback_sql_;
};

class Connection {
 public:
  // `create`: a missing file is made (an empty database); otherwise it is an error.
  static std::expected<Connection, ConnectError> open(const std::string& path, bool create = true);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A batch of statements as one text (schema texts, settings), outside the cache.
  std::expected<void, SqlError> batch(std::string_view sql);
  // Runs a statement that returns no rows; gives the number of rows it changed.
  std::expected<std::int64_t, SqlError> execute(const Statement& stmt);

  template <class F>
  auto query(const Statement& stmt, F&& read)
      -> std::expected<std::vector<std::invoke_result_t<F&, Row&>>, SqlError>;
  // The first row only, or none.
  template <class F>
  auto query_first(const Statement& stmt, F&& read)
      -> std::expected<std::optional<std::invoke_result_t<F&, Row&>>, SqlError>;

  std::expected<Transaction, SqlError> begin();
  std::expected<Transaction, SqlError> begin_immediate();
  // Nested inside an open transaction, or a transaction of its own outside one.
  std::expected<Transaction, SqlError> savepoint();

  template <class F>
  auto transaction(F&& body) {
    return run_in(begin(), std::forward<F>(body));
  }
  template <class F>
  auto immediate_transaction(F&& body) {
    return run_in(begin_immediate(), std::forward<F>(body));
  }
  template <class F>
  auto in_savepoint(F&& body) {
    return run_in(savepoint(), std::forward<F>(body));
  }

  // Calls body(slice) for consecutive slices of `values`, each small enough that a statement with
  // `other_binds` further markers stays within the variable limit, all inside one savepoint. An
  // empty list gives one call with the empty slice.
  template <class V, class F>
  auto for_each_chunk(std::span<const V> values, int other_binds, F&& body);
  template <class V, class F>
  auto for_each_chunk(const std::vector<V>& values, int other_binds, F&& body) {
    return for_each_chunk(std::span<const V>(values), other_binds, std::forward<F>(body));
  }

  bool in_transaction() const;
  std::int64_t last_insert_rowid() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  // Steps the statement; `on_row` returns false to stop, or an error.
  std::expected<void, SqlError> run(
      const Statement& stmt, const std::function<std::expected<bool, SqlError>(Row&)>& on_row);
  SqlError last_error() const;

  template <class F>
  auto run_in(std::expected<Transaction, SqlError> tx, F&& body)
      -> std::invoke_result_t<F, Connection&>;

  struct Cached {
    sqlite3_stmt* stmt;
    bool busy;
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, Cached> cache_;
  int savepoint_depth_ = 0;
  friend class Transaction;
};

template <class F>
auto Connection::query(const Statement& stmt, F&& read)
    -> std::expected<std::vector<std::invoke_result_t<F&, Row&>>, SqlError> {
  using T = std::invoke_result_t<F&, Row&>;
  std::vector<T> out;
  if (stmt.row_limit && *stmt.row_limit > 0) {
    out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(*stmt.row_limit, kReservedRows)));
  }
  // Converts to the record where the vector places it, so the record is built in place.
  struct InPlace {
    F& read;
    Row& row;
    operator T() const { return read(row); }
  };
  auto r = run(stmt, [&](Row& row) -> std::expected<bool, SqlError> {
    out.emplace_back(InPlace{read, row});
    if (row.failed()) {
      out.pop_back();
      return std::unexpected(row.take_error());
    }
    return true;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class F>
auto Connection::query_first(const Statement& stmt, F&& read)
    -> std::expected<std::optional<std::invoke_result_t<F&, Row&>>, SqlError> {
  std::optional<std::invoke_result_t<F&, Row&>> out;
  auto r = run(stmt, [&](Row& row) -> std::expected<bool, SqlError> {
    auto v = read(row);
    if (row.failed()) return std::unexpected(row.take_error());
    out.emplace(std::move(v));
    return false;
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class F>
auto Connection::run_in(std::expected<Transaction, SqlError> tx, F&& body)
    -> std::invoke_result_t<F, Connection&> {
  using R = std::invoke_result_t<F, Connection&>;
  using E = typename R::error_type;
  if (!tx) return std::unexpected(E(std::move(tx.error())));
  R result = std::forward<F>(body)(*this);
  if (!result) return result;  // the guard rolls back
  if (auto c = tx->commit(); !c) return std::unexpected(E(std::move(c.error())));
  return result;
}

template <class V, class F>
auto Connection::for_each_chunk(std::span<const V> values, int other_binds, F&& body) {
  const std::size_t step = static_cast<std::size_t>(std::max(1, kVariableLimit - other_binds));
  return in_savepoint([&](Connection&) -> std::invoke_result_t<F&, std::span<const V>> {
    std::size_t at = 0;
    do {
      const std::size_t n = std::min(step, values.size() - at);
      if (auto r = body(values.subspan(at, n)); !r) return r;
      at += n;
    } while (at < values.size());
    return {};
  });
}

}  // namespace tuvel_library::store
