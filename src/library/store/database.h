#pragma once

// The handle of the main library database: one SQLite connection behind a mutex and the id
// generator. Copies share both. Every operation holds the mutex from its first statement to its
// last; `with_conn` and the transaction helpers give the access layer the held connection:
//
//   db.with_conn([&](store::Connection& c) { return c.execute(stmt); });
//   db.immediate_transaction([&](store::Connection& c) -> std::expected<void, error::Error> {...});
//
// Opening creates the schema when the database has no tables yet (so a first start that died
// half-way is simply begun again), then upgrades an older schema in place. The key-value store
// keeps JSON values as text; the value under "auth" (the account record) is stored protected and
// reads as absent, with a warning, when it cannot be unprotected.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/flake.h"
#include "library/store/connection.h"
#include "library/store/data_protector.h"
#include "library/store/error.h"

namespace tuvel_library::store {

inline constexpr std::string_view kAuthKey = "auth";
inline constexpr std::string_view kSchemaVersionKey = "schema_version";

class Database {
 public:
  struct Options {
    // The node number of this process's ids: Flake::kWorkerNode in a worker process.
    std::uint8_t node = Flake::kCoreNode;
    // Where the key of the protected account record lives; the user's config folder when unset.
    std::optional<std::filesystem::path> key_dir;
  };

  // Opens (creating the file and its folder when missing) ":memory:" or a database file, applies
  // the connection settings for `is_imported`, creates or upgrades the schema.
  static std::expected<Database, error::Error> open(const std::string& path, bool is_imported,
                                                    Options options);
  static std::expected<Database, error::Error> open(const std::string& path, bool is_imported) {
    return open(path, is_imported, Options{});
  }

  // Installs the change-log triggers (one immediate transaction) once the first import is done,
  // and moves the connection to the imported settings (`use_imported_settings`).
  std::expected<void, error::Error> enable_triggers() const;
  // Switches this connection from the pre-import journal settings to the write-ahead log with
  // synchronous writes; for a process whose handle was opened before the first import finished.
  std::expected<void, error::Error> use_imported_settings() const;

  // A new id from the shared generator; takes no connection lock.
  std::expected<std::int64_t, error::Error> next_id() const;

  // The JSON text stored under `key`, or none; a stored text that is not one JSON value is a Json
  // error.
  std::expected<std::optional<std::string>, error::Error> read_json(std::string_view key) const;
  // Stores `json` (which must be one JSON value) under `key`, replacing an earlier value.
  std::expected<void, error::Error> write_json(std::string_view key, std::string_view json) const;
  std::expected<void, error::Error> delete_json(std::string_view key) const;

  // Runs body(Connection&) under the connection lock. The lock is not recursive: the body uses the
  // connection it is given and calls no other operation of the handle.
  template <class F>
  auto with_conn(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    return std::forward<F>(body)(impl_->conn);
  }
  template <class F>
  auto transaction(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->conn.transaction(std::forward<F>(body));
  }
  template <class F>
  auto immediate_transaction(F&& body) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->conn.immediate_transaction(std::forward<F>(body));
  }

 private:
  struct Impl {
    Impl(Connection c, std::uint8_t node, DataProtector p)
        : conn(std::move(c)), flake(node), protector(std::move(p)) {}
    std::mutex mutex;
    Connection conn;
    Flake flake;
    DataProtector protector;
  };

  explicit Database(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<Impl> impl_;
};

}  // namespace tuvel_library::store
