#include "library/store/database.h"

#include <algorithm>
#include <charconv>

#include "base/log.h"
#include "library/schema/create.h"
#include "library/schema/indexes.h"
#include "library/schema/tables.h"
#include "library/schema/triggers.h"
#include "library/schema/upgrade.h"
#include "library/store/json_text.h"
#include "library/store/statement.h"
#include "library/util/files.h"
#include "library/util/sqlite_settings.h"

namespace tuvel_library::store {

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::store::database";
constexpr std::string_view kMemoryPath = ":memory:";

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

// Runs `sql()` in one immediate transaction unless `done(c)` already holds. `done` is checked again
// under the write lock: another process may have done it meanwhile.
template <class Done, class Sql>
std::expected<void, Error> batch_unless_done(Connection& c, Done done, Sql sql) {
  auto before = done(c);
  if (!before) return std::unexpected(Error(std::move(before.error())));
  if (*before) return {};
  return c.immediate_transaction([&](Connection& tx) -> std::expected<void, Error> {
    auto again = done(tx);
    if (!again) return std::unexpected(Error(std::move(again.error())));
    if (*again) return {};
    if (auto r = tx.batch(sql()); !r) return std::unexpected(Error(r.error()));
    return {};
  });
}

std::expected<void, Error> create_schema(Connection& c) {
  return batch_unless_done(c, has_tables, [] { return schema::schema_sql_v1(); });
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

std::expected<bool, SqlError> has_browsing_indexes(Connection& c) {
  auto names = c.query(raw_sql("SELECT name FROM sqlite_master WHERE type = 'index'"),
                       [](Row& r) { return r.next<std::string>(); });
  if (!names) return std::unexpected(std::move(names.error()));
  return std::ranges::all_of(schema::browsing_indexes(), [&](const schema::IndexDef& index) {
    return std::ranges::find(*names, index.name) != names->end();
  });
}

// Builds the missing browsing indexes once (a big library takes a few seconds); later opens only
// read the schema.
std::expected<void, Error> add_browsing_indexes(Connection& c) {
  return batch_unless_done(c, has_browsing_indexes, [] {
    LOG_INFO("Adding the browsing indexes");
    return schema::browsing_indexes_sql();
  });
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
  if (path != kMemoryPath) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      if (auto r = util::ensure_dir_exists(path); !r) return std::unexpected(std::move(r.error()));
    }
  }
  auto conn = Connection::open(path);
  if (!conn) return std::unexpected(Error(std::move(conn.error())));

  const std::string settings = util::sqlite_settings(is_imported);
  LOG_DEBUG("SQLite> {}\n{}", path, settings);
  if (auto r = conn->batch(settings); !r) return std::unexpected(Error(r.error()));

  if (auto r = create_schema(*conn); !r) return std::unexpected(std::move(r.error()));
  if (auto r = upgrade_schema(*conn); !r) return std::unexpected(std::move(r.error()));
  if (auto r = add_browsing_indexes(*conn); !r) return std::unexpected(std::move(r.error()));

  std::filesystem::path key_dir;
  if (options.key_dir) {
    key_dir = *options.key_dir;
  } else if (auto dir = DataProtector::default_key_dir()) {
    key_dir = *dir;
  }
  return Database(
      std::make_shared<Impl>(std::move(*conn), options.node, DataProtector(std::move(key_dir))));
}

std::expected<void, Error> Database::enable_triggers() const {
  std::lock_guard lock(impl_->mutex);
  auto r = impl_->conn.immediate_transaction([](Connection& tx) -> std::expected<void, Error> {
    if (auto b = tx.batch(schema::trigger_sql_v1()); !b) return std::unexpected(Error(b.error()));
    return {};
  });
  if (!r) return r;
  return apply_imported_settings(impl_->conn);
}

std::expected<void, Error> Database::use_imported_settings() const {
  std::lock_guard lock(impl_->mutex);
  return apply_imported_settings(impl_->conn);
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
