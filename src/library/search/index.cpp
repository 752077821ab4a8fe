#include "library/search/index.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "library/search/fts_tokenizer.h"
#include "library/search/index_folder.h"
#include "library/search/index_tables.h"
#include "library/search/pin_document.h"

namespace tuvel_library::search {

namespace fs = std::filesystem;
using store::Connection;
using store::SqlError;

namespace {

constexpr std::string_view kLogTarget = "tuvel_library::search::indexing";

// 2: the character that ends an ASCII run is read like any other, so a letter there is a word of
// its own. A generation of version 1 has the same tables, its words cut by the tokenizer that
// swallowed that character.
constexpr int kSchemaVersion = 2;
constexpr int kEarlierTokensVersion = 1;
constexpr const char* kDatabaseFile = "index.db";
// The meta row of a generation opened fresh for a rebuild: its exact terms are kept in docs only
// and written to their tables by the commit that completes it (see `write_all_terms`). Random
// inserts into those tables were most of a rebuild's time; no search reads such a generation.
constexpr std::string_view kTermsLater = "terms_later";

// The page cache stands for the writer's memory budget of ten million bytes (in KiB).
constexpr std::string_view kWriterSettings =
    "PRAGMA busy_timeout = 60000; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
    "PRAGMA cache_size = -9766;";
constexpr std::string_view kReaderSettings = "PRAGMA busy_timeout = 60000; PRAGMA query_only = 1;";

std::string schema_sql() {
  std::string sql =
      "BEGIN IMMEDIATE;"
      "CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
      "INSERT INTO meta VALUES ('stamp', 0), ('complete', 0);"
      "CREATE TABLE docs (id INTEGER PRIMARY KEY, tier INTEGER NOT NULL, text TEXT NOT NULL, "
      "tags TEXT NOT NULL, colors TEXT NOT NULL, places TEXT NOT NULL);";
  for (const KeyField field : kKeyFields) {
    const std::string_view t = key_table(field);
    sql += fmt::format(
        "CREATE TABLE {0} (term TEXT NOT NULL, id INTEGER NOT NULL, PRIMARY KEY (term, id)) "
        "WITHOUT ROWID;",
        t);
  }
  for (int tier = 0; tier < kTextTiers; ++tier) {
    // Contentless: the text is kept once, in docs, which also gives the words to delete.
    sql += fmt::format(
        "CREATE VIRTUAL TABLE {} USING fts5(text, content='', columnsize=0, tokenize='{}');",
        text_table(tier), kCjkCharTokenizer);
  }
  sql += fmt::format("PRAGMA user_version = {}; COMMIT;", kSchemaVersion);
  return sql;
}

bool is_damage(const SqlError& e) {
  return e.kind() == SqlError::Kind::Sqlite &&
         (e.primary_code() == SQLITE_CORRUPT || e.primary_code() == SQLITE_NOTADB);
}

error::Error engine_error(const SqlError& e) { return error::Error::indexing(e.text()); }

std::expected<Connection, SqlError> connect(const fs::path& file, std::string_view settings) {
  auto conn = Connection::open(file.string());
  if (!conn) return std::unexpected(conn.error().cause);
  if (const int rc = register_cjk_char_tokenizer(conn->handle()); rc != SQLITE_OK) {
    return std::unexpected(SqlError::sqlite(rc, sqlite3_errstr(rc)));
  }
  if (auto r = conn->batch(settings); !r) return std::unexpected(r.error());
  return std::move(*conn);
}

enum class Found { Nothing, Index, Damaged };

struct Inspection {
  Found found = Found::Nothing;
  std::string problem;          // what is wrong with a damaged one
  bool earlier_tokens = false;  // an index whose words the earlier tokenizer cut
};

// What the database file holds; an error that is not damage is returned.
std::expected<Inspection, SqlError> inspect(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return Inspection{};
  auto conn = Connection::open(file.string());
  if (!conn) {
    if (is_damage(conn.error().cause)) return Inspection{Found::Damaged, conn.error().text()};
    return std::unexpected(conn.error().cause);
  }
  auto names = conn->query(store::raw_sql("SELECT name FROM sqlite_master WHERE type = 'table'"),
                           [](store::Row& r) { return r.next<std::string>(); });
  if (!names) {
    if (is_damage(names.error())) return Inspection{Found::Damaged, names.error().text()};
    return std::unexpected(names.error());
  }
  if (names->empty()) return Inspection{};
  auto version = conn->query_first(store::raw_sql("PRAGMA user_version"),
                                   [](store::Row& r) { return r.next<std::int64_t>(); });
  if (!version) {
    if (is_damage(version.error())) return Inspection{Found::Damaged, version.error().text()};
    return std::unexpected(version.error());
  }
  const std::int64_t stored_version = version->value_or(0);
  if (stored_version != kSchemaVersion && stored_version != kEarlierTokensVersion) {
    return Inspection{Found::Damaged,
                      fmt::format("schema version {} is not {}", stored_version, kSchemaVersion)};
  }
  auto has = [&](std::string_view name) {
    for (const std::string& n : *names) {
      if (n == name) return true;
    }
    return false;
  };
  std::vector<std::string> wanted = {"meta", "docs"};
  for (const KeyField field : kKeyFields) wanted.emplace_back(key_table(field));
  for (int tier = 0; tier < kTextTiers; ++tier) wanted.push_back(text_table(tier));
  for (const std::string& name : wanted) {
    if (!has(name)) return Inspection{Found::Damaged, "the schema has no table " + name};
  }
  return Inspection{Found::Index, {}, stored_version == kEarlierTokensVersion};
}

// Everything in the generation folder but its writer lock.
void empty_generation(const fs::path& dir) { remove_all_but(dir, WriterLock::kFileName); }

std::expected<std::int64_t, SqlError> meta_value(Connection& conn, std::string_view key) {
  store::Statement s = store::raw_sql("SELECT value FROM meta WHERE key = ?");
  s.binds.push_back(store::Value::text(store::Kind::Text, std::string(key)));
  auto v = conn.query_first(s, [](store::Row& r) { return r.next<std::int64_t>(); });
  if (!v) return std::unexpected(v.error());
  return v->value_or(0);
}

}  // namespace

int text_tier(std::size_t tokens) {
  int tier = 0;
  for (std::size_t limit = 4; tokens > limit && tier < kTextTiers - 1; limit *= 2) ++tier;
  return tier;
}

Index::Index(fs::path folder, std::int32_t id, WriterLock lock)
    : folder_(std::move(folder)), id_(id), lock_(std::move(lock)) {}

// Connections close (an open transaction rolls back) before the lock is released.
Index::~Index() = default;

std::expected<std::unique_ptr<Index>, error::Error> Index::open(const fs::path& folder,
                                                                std::int32_t id, Mode mode) {
  const fs::path dir = folder / std::to_string(id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  auto lock = WriterLock::acquire(dir);
  if (!lock) {
    // Another writer has this generation open: it is live, so nothing of it may be touched.
    if (WriterLock::is_busy(lock.error())) {
      return std::unexpected(error::Error::indexing(
          fmt::format("the index in {} is held by another writer", dir.string())));
    }
    return std::unexpected(lock.error());
  }
  if (mode == Mode::Fresh) empty_generation(dir);

  const fs::path file = dir / kDatabaseFile;
  auto found = inspect(file);
  if (!found) return std::unexpected(engine_error(found.error()));
  if (found->found == Found::Damaged) {
    LOG_ERROR("Error open index: {}, rebuilding ...", found->problem);
    empty_generation(dir);
  }

  std::unique_ptr<Index> index(new Index(folder, id, std::move(*lock)));
  auto writer = connect(file, kWriterSettings);
  if (!writer) return std::unexpected(engine_error(writer.error()));
  if (found->found != Found::Index) {
    // A new generation is always filled by a rebuild.
    if (auto marked = rebuild_mark(folder); !marked) return std::unexpected(marked.error());
    if (auto created = writer->batch(schema_sql()); !created) {
      return std::unexpected(engine_error(created.error()));
    }
    if (mode == Mode::Fresh) {
      if (auto r = writer->batch(fmt::format("INSERT INTO meta VALUES ('{}', 1)", kTermsLater));
          !r) {
        return std::unexpected(engine_error(r.error()));
      }
    }
  }
  auto stamp = meta_value(*writer, "stamp");
  auto complete = stamp ? meta_value(*writer, "complete") : std::unexpected(stamp.error());
  auto terms_later =
      complete ? meta_value(*writer, kTermsLater) : std::unexpected(complete.error());
  if (!terms_later) return std::unexpected(engine_error(terms_later.error()));
  auto reader = connect(file, kReaderSettings);
  if (!reader) return std::unexpected(engine_error(reader.error()));

  index->writer_.reset(new Writer{std::move(*writer), false, static_cast<std::uint64_t>(*stamp),
                                  *complete != 0, *terms_later != 0});
  index->reader_.reset(new Reader{std::move(*reader)});
  index->earlier_tokens_ = found->earlier_tokens;
  return index;
}

std::expected<bool, error::Error> Index::is_complete_at(const fs::path& folder, std::int32_t id) {
  const fs::path file = folder / std::to_string(id) / kDatabaseFile;
  const auto found = inspect(file);
  if (!found) return std::unexpected(engine_error(found.error()));
  if (found->found != Found::Index) return false;
  auto conn = Connection::open(file.string());
  if (!conn) return std::unexpected(engine_error(conn.error().cause));
  const auto complete = meta_value(*conn, "complete");
  if (!complete) return std::unexpected(engine_error(complete.error()));
  return *complete != 0;
}

bool Index::is_complete() const {
  std::lock_guard lock(writer_mutex_);
  return writer_->complete;
}

void Index::note_failure() {
  if (!writer_->in_transaction || !sqlite3_get_autocommit(writer_->conn.handle())) return;
  writer_->in_transaction = false;
  LOG_ERROR("The index writes of generation {} since its last commit were lost", id_);
  if (auto marked = rebuild_mark(folder_); !marked) {
    LOG_ERROR("Failed to mark the index for a rebuild: {}", marked.error().text());
  }
}

std::expected<void, error::Error> Index::begin_if_needed() {
  if (writer_->in_transaction) return {};
  if (auto r = writer_->conn.batch("BEGIN IMMEDIATE"); !r)
    return std::unexpected(engine_error(r.error()));
  writer_->in_transaction = true;
  return {};
}

std::expected<std::uint64_t, error::Error> Index::index_pin(const models::Pin& pin) {
  const PinDocument doc = pin_document(pin);
  std::lock_guard lock(writer_mutex_);
  if (auto r = begin_if_needed(); !r) return std::unexpected(r.error());
  auto written = writer_->conn.in_savepoint([&](Connection& c) -> std::expected<void, SqlError> {
    if (auto r = delete_document(c, doc.id); !r) return r;
    return add_document(c, doc, text_tier(doc.text_tokens), !writer_->terms_later);
  });
  if (!written) {
    note_failure();
    return std::unexpected(engine_error(written.error()));
  }
  writer_->stamp += 2;  // the delete and the add
  return writer_->stamp;
}

std::expected<void, error::Error> Index::index_pins(std::span<const models::Pin> pins) {
  std::vector<PinDocument> docs;
  docs.reserve(pins.size());
  for (const models::Pin& pin : pins) docs.push_back(pin_document(pin));
  // Written in ascending id order: FTS5 writes its pending words out as a new segment whenever a
  // row id comes below the one before it, so the pages of the walks, newest first, made a
  // segment per pin and table. A document's writes touch only its own id's rows, and the stable
  // sort keeps two documents of one id in their order, so the index ends the same.
  std::stable_sort(docs.begin(), docs.end(),
                   [](const PinDocument& a, const PinDocument& b) { return a.id < b.id; });
  std::lock_guard lock(writer_mutex_);
  if (auto r = begin_if_needed(); !r) return std::unexpected(r.error());
  auto written = writer_->conn.in_savepoint([&](Connection& c) -> std::expected<void, SqlError> {
    for (const PinDocument& doc : docs) {
      if (auto r = delete_document(c, doc.id); !r) return r;
      if (auto r = add_document(c, doc, text_tier(doc.text_tokens), !writer_->terms_later); !r) {
        return r;
      }
    }
    return {};
  });
  if (!written) {
    note_failure();
    return std::unexpected(engine_error(written.error()));
  }
  writer_->stamp += 2 * docs.size();  // a delete and an add each
  return {};
}

std::expected<std::uint64_t, error::Error> Index::delete_pin(std::int64_t pin_id) {
  std::lock_guard lock(writer_mutex_);
  if (auto r = begin_if_needed(); !r) return std::unexpected(r.error());
  auto deleted = writer_->conn.in_savepoint(
      [&](Connection& c) -> std::expected<void, SqlError> { return delete_document(c, pin_id); });
  if (!deleted) {
    note_failure();
    return std::unexpected(engine_error(deleted.error()));
  }
  return ++writer_->stamp;
}

std::expected<std::uint64_t, error::Error> Index::commit() { return commit_marking(false); }

std::expected<std::uint64_t, error::Error> Index::commit_complete() { return commit_marking(true); }

std::expected<std::uint64_t, error::Error> Index::commit_marking(bool complete) {
  std::lock_guard lock(writer_mutex_);
  if (auto r = begin_if_needed(); !r) return std::unexpected(r.error());
  const std::uint64_t stamp = writer_->stamp + 1;
  const bool writes_terms = complete && writer_->terms_later;
  std::expected<void, SqlError> terms;
  if (writes_terms) {
    terms = write_all_terms(writer_->conn);
    if (terms) {
      terms = writer_->conn.batch(fmt::format("DELETE FROM meta WHERE key = '{}'", kTermsLater));
    }
  }
  store::Statement s = store::raw_sql(
      "UPDATE meta SET value = CASE key WHEN 'stamp' THEN ? ELSE max(value, ?) END "
      "WHERE key IN ('stamp', 'complete')");
  s.binds.push_back(store::Value::integer(store::Kind::Int64, static_cast<std::int64_t>(stamp)));
  s.binds.push_back(store::Value::integer(store::Kind::Int64, complete ? 1 : 0));
  auto written = terms ? writer_->conn.execute(s) : std::unexpected(terms.error());
  std::expected<void, SqlError> committed =
      written ? writer_->conn.batch("COMMIT") : std::unexpected(written.error());
  if (!committed) {
    if (!sqlite3_get_autocommit(writer_->conn.handle())) {
      if (auto r = writer_->conn.batch("ROLLBACK"); !r) {
        LOG_ERROR("Rollback of the index failed: {}", r.error().text());
      }
    }
    note_failure();
    return std::unexpected(engine_error(committed.error()));
  }
  writer_->in_transaction = false;
  writer_->stamp = stamp;
  writer_->complete = writer_->complete || complete;
  if (writes_terms) writer_->terms_later = false;
  return stamp;
}

}  // namespace tuvel_library::search
