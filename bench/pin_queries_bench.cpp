// What the user waits on while browsing: pin pages of every scope (first, deep, a month window and
// a day segment of the timeline), counts, the timeline's months and days, reads by id list, moves
// and deletions one by one and a thousand at a time, and a board deletion, on a realistic library
// of 100k and of 1M pins (library_fixture.h). Each measurement runs the statement our read stands
// for a second time, prepared and stepped straight on the SQLite C API in the same run, and
// reports our time over that bare time: for the reads that run a faster form (pin_plans.h, the
// pins per day) the bare side is the statement proper, so the ratio shows what the form buys.
//
//   build/release/bench/pin_queries_bench [--fixture_pins=100000,1000000] [--created_schema_only]
//       [--ours_alone] [benchmark flags]
//
// --created_schema_only measures the reads once more on a copy without the browsing indexes
// (library/schema/indexes.h), to show what each of them buys. --ours_alone times the reads without
// the bare calls between them (see g_ours_alone).
// Counters: ours/bare p50 and p99 in microseconds per call, ratio = ours p50 / bare p50, and for
// first pages full_scan = 1 when the query plan reads a whole table, sorts_scope = 1 when it reads
// the whole scope and sorts it (the label shows the plan).

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "library/schema/indexes.h"
#include "library/schema/tables.h"
#include "library/store/pin_plans.h"
#include "library/store/pin_statements.h"
#include "library/store/pin_timeline.h"
#include "library/util/sqlite_settings.h"
#include "library/util/time.h"
#include "helpers/library_fixture.h"
#include "ours_and_bare.h"

namespace {

namespace lib = tuvel_library;
namespace s = lib::schema;
using lib::store::Query;
using lib::store::QueryBuilder;
using lib::store::Statement;

// ---- The bare side: one connection, prepared statements kept, every column read.

class Bare {
 public:
  explicit Bare(const std::string& path) {
    // The open mode and settings our connections run with.
    if (sqlite3_open_v2(path.c_str(), &db_, lib::store::kOpenFlags, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, lib::store::kVariableLimit);
    int on = 0;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &on);
    exec(lib::util::sqlite_settings(true) + "PRAGMA synchronous = FULL;" +
         std::string(lib::store::kPageCacheSettings));
  }
  ~Bare() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  void exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }

  sqlite3_stmt* prepared(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(fmt::format("{}: {}", sqlite3_errmsg(db_), sql));
    }
    return cache_.emplace(sql, stmt).first->second;
  }

  static void bind(sqlite3_stmt* stmt, const std::vector<lib::store::Value>& binds) {
    for (std::size_t i = 0; i < binds.size(); ++i) {
      const auto& v = binds[i];
      const int at = static_cast<int>(i) + 1;
      if (v.is_null()) {
        sqlite3_bind_null(stmt, at);
      } else if (const auto* n = std::get_if<std::int64_t>(&v.data)) {
        sqlite3_bind_int64(stmt, at, *n);
      } else {
        const auto& t = std::get<std::string>(v.data);
        sqlite3_bind_text(stmt, at, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      }
    }
  }

  // Steps every row, reading every column; gives the number of rows.
  static std::int64_t step_all(sqlite3_stmt* stmt) {
    std::int64_t rows = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        if (sqlite3_column_type(stmt, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
          benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(stmt, c));
        }
      }
      ++rows;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return rows;
  }

  std::int64_t run(const Statement& stmt) {
    sqlite3_stmt* s = prepared(stmt.sql);
    bind(s, stmt.binds);
    return step_all(s);
  }

  // A statement whose text is new each time (an id list): prepared, run, finalised.
  std::int64_t run_once(const Statement& stmt) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, stmt.sql.c_str(), static_cast<int>(stmt.sql.size()), &s, nullptr);
    bind(s, stmt.binds);
    const std::int64_t rows = step_all(s);
    sqlite3_finalize(s);
    return rows;
  }

  // The first column of the first row as an integer, or none.
  std::optional<std::int64_t> first_int(const std::string& sql,
                                        const std::vector<lib::store::Value>& binds) {
    sqlite3_stmt* s = prepared(sql);
    bind(s, binds);
    std::optional<std::int64_t> out;
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
      out = sqlite3_column_int64(s, 0);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return out;
  }

  // The plan lines of the statement.
  std::vector<std::string> plan(const Statement& stmt) {
    const std::string sql = "EXPLAIN QUERY PLAN " + stmt.sql;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
    bind(s, stmt.binds);
    std::vector<std::string> out;
    while (sqlite3_step(s) == SQLITE_ROW) {
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 3)));
    }
    sqlite3_finalize(s);
    return out;
  }

  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

bool full_scan(const std::vector<std::string>& plan) {
  for (const std::string& line : plan) {
    if (line.starts_with("SCAN ") && line.find(" USING ") == std::string::npos) return true;
  }
  return false;
}

// The page is sorted after the fact: every row of the scope is read first.
bool sorts_scope(const std::vector<std::string>& plan) {
  for (const std::string& line : plan) {
    if (line.starts_with("USE TEMP B-TREE FOR ORDER BY")) return true;
  }
  return false;
}

// ---- Timing: ours and bare alternate call by call (ours_and_bare.h).

using tuvel_bench::compare;
using tuvel_bench::report;
using tuvel_bench::Samples;
using tuvel_bench::time_us;

template <class T>
void check(const std::expected<T, lib::error::Error>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// The rows of a statement as `read` makes them, run on our handle's connection: what our read
// stands for, to hold its answer against on this library.
template <class F>
auto statement_rows(lib::store::Database& db, const Statement& stmt, F read) {
  auto rows = db.with_conn([&](lib::store::Connection& c) { return c.query(stmt, read); });
  if (!rows) throw std::runtime_error(rows.error().text());
  return *rows;
}

std::int64_t first_column(lib::store::Row& r) { return r.next<std::int64_t>(); }

// Stops the benchmark when our answer is not the statement's.
bool same_as_statement(benchmark::State& state, bool same) {
  if (!same) state.SkipWithError("the answer differs from its statement's");
  return same;
}

// ---- One library size: the fixture, a handle for reads and a bare connection on the same file.

// For --created_schema_only: the browsing indexes dropped again once the handle is open.
std::string drop_browsing_indexes_sql() {
  std::string out;
  for (const s::IndexDef& index : s::browsing_indexes()) {
    out += fmt::format("DROP INDEX {};", index.name);
  }
  return out;
}

struct Scoped {
  const char* name;
  QueryBuilder builder;
  lib::store::Section old_month;
};

constexpr const char* kScopeNames[] = {"all",        "uncategorized", "localized",   "deleted",
                                       "big_board",  "mid_board",     "small_board", "empty_board",
                                       "pinned",     "not_synced"};

std::vector<Scoped> scopes_of(const tuvel_bench::LibraryFixture& fx) {
  const lib::store::Section old = tuvel_bench::LibraryFixture::kOldMonth;
  return {
      {"all", Query::builder(), old},
      {"uncategorized", Query::builder().uncategorized(), old},
      {"localized", Query::builder().localized(), old},
      {"deleted", Query::builder().deleted(), old},
      {"big_board", Query::builder().board(fx.big_board()), old},
      {"mid_board", Query::builder().board(fx.tail_board(20)), old},
      {"small_board", Query::builder().board(fx.tail_board(400)), old},
      {"empty_board", Query::builder().board(fx.tail_board(9)), old},
      {"pinned", Query::builder().pinned(), lib::store::Section{2024, 1, 0}},
      {"not_synced", Query::builder().not_synced(), old},
  };
}

void remove_database(const std::filesystem::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);
}

struct Library {
  tuvel_bench::LibraryFixture fx;
  std::filesystem::path reads_file;
  std::unique_ptr<lib::store::Database> db;
  std::unique_ptr<Bare> bare;
  std::vector<Scoped> scopes;
  std::map<std::string, std::int64_t> deep_offset;
  // The middle day segment of the old month: what the timeline reads for a page of it.
  std::map<std::string, std::optional<lib::store::Segment>> old_segment;
  std::vector<std::int64_t> some_ids;  // 10k stored ids in no order

  Library(std::int64_t pins, bool created_schema_only) {
    fx = tuvel_bench::library_fixture({.pins = pins});
    reads_file = fx.working_copy(created_schema_only ? "reads-created-schema" : "reads");
    db = std::make_unique<lib::store::Database>(
        tuvel_bench::detail::must(lib::store::Database::open(reads_file.string(), true), "open"));
    bare = std::make_unique<Bare>(reads_file.string());
    if (created_schema_only) bare->exec(drop_browsing_indexes_sql());
    scopes = scopes_of(fx);
    for (const Scoped& sc : scopes) {
      const auto ids = tuvel_bench::detail::must(
          db->search_pin_ids(sc.builder.build(), INT64_MIN, INT64_MAX), "ids");
      deep_offset[sc.name] = ids.empty() ? 0 : ids[ids.size() * 9 / 10];
      const auto segments =
          tuvel_bench::detail::must(db->load_pin_segments(sc.builder.build(), sc.old_month),
                                    "segments");
      if (!segments.empty()) old_segment[sc.name] = segments[segments.size() / 2];
    }
    const auto all = tuvel_bench::detail::must(
        db->search_pin_ids(Query::builder().reverse(false).build(), INT64_MIN, INT64_MAX), "ids");
    std::mt19937_64 rng(5);
    std::sample(all.begin(), all.end(), std::back_inserter(some_ids), 10'000, rng);
    std::shuffle(some_ids.begin(), some_ids.end(), rng);
  }
  ~Library() {
    db.reset();
    bare.reset();
    remove_database(reads_file);
  }
};

std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Library>>& libraries() {
  static std::map<std::pair<std::int64_t, bool>, std::unique_ptr<Library>> all;
  return all;
}

Library& library(std::int64_t pins, bool created_schema_only = false) {
  auto& slot = libraries()[{pins, created_schema_only}];
  if (!slot) slot = std::make_unique<Library>(pins, created_schema_only);
  return *slot;
}

// ---- The reads.

// --ours_alone: our calls without the bare ones between them. A bare statement that reads much of
// the file (the month count, a window walked in id order) leaves the CPU caches cold for the call
// after it, so growth is read from this mode and ratios from the default one.
bool g_ours_alone = false;

template <class Ours, class BareF>
void compare_reads(benchmark::State& state, Ours&& ours, BareF&& bare) {
  if (g_ours_alone) {
    compare(state, std::forward<Ours>(ours), [] {});
  } else {
    compare(state, std::forward<Ours>(ours), std::forward<BareF>(bare));
  }
}

enum class Page { First, Deep, OldMonth, OldSegment };

void bm_search(benchmark::State& state, std::int64_t pins, std::size_t scope, Page page,
               bool created_schema_only) {
  Library& lib = library(pins, created_schema_only);
  const Scoped& sc = lib.scopes[scope];
  QueryBuilder b = sc.builder;
  if (page == Page::Deep) b.offset(lib.deep_offset[sc.name]);
  if (page == Page::OldMonth) b.section(sc.old_month);
  if (page == Page::OldSegment) {
    const auto& segment = lib.old_segment[sc.name];
    if (!segment) {
      state.SkipWithError("the list has no pins in that month");
      return;
    }
    b.segment(*segment);
  }
  const Query q = b.build();
  // The bare side runs the statement proper; ours may run a faster form of it.
  const Statement stmt = lib::store::pin_sql::search(q);
  {
    auto pins = lib.db->search_pins(q);
    check(pins);
    std::vector<std::int64_t> ids;
    for (const lib::models::Pin& p : *pins) ids.push_back(p.id);
    if (!same_as_statement(state, ids == statement_rows(*lib.db, stmt, first_column))) return;
  }
  const auto plan = lib.bare->plan(lib::store::pin_plans::search(q));
  state.counters["full_scan"] = full_scan(plan) ? 1 : 0;
  state.counters["sorts_scope"] = page == Page::First && sorts_scope(plan) ? 1 : 0;
  std::string window;
  if (q.segment) {
    const auto [start, end] = q.segment->time_range();
    window = fmt::format("[{}, {}) ", lib::models::datetime_text::format(start),
                         lib::models::datetime_text::format(end));
  }
  state.SetLabel(fmt::format("{}{}", window, fmt::join(plan, " / ")));
  std::size_t rows = 0;
  compare_reads(
      state,
      [&] {
        auto r = lib.db->search_pins(q);
        check(r);
        rows = r->size();
      },
      [&] { benchmark::DoNotOptimize(lib.bare->run(stmt)); });
  state.counters["rows"] = static_cast<double>(rows);
}

void bm_count(benchmark::State& state, std::int64_t pins, std::size_t scope,
              bool created_schema_only) {
  Library& lib = library(pins, created_schema_only);
  const Query q = lib.scopes[scope].builder.build();
  const Statement stmt = lib::store::pin_sql::count(q);
  {
    auto n = lib.db->count_pins(q);
    check(n);
    if (!same_as_statement(state, statement_rows(*lib.db, stmt, first_column) ==
                                      std::vector<std::int64_t>{*n})) {
      return;
    }
  }
  compare_reads(
      state, [&] { check(lib.db->count_pins(q)); },
      [&] { benchmark::DoNotOptimize(lib.bare->run(stmt)); });
}

void bm_sections(benchmark::State& state, std::int64_t pins, std::size_t scope,
                 bool created_schema_only) {
  Library& lib = library(pins, created_schema_only);
  const Query q = lib.scopes[scope].builder.build();
  const Statement stmt = lib::store::pin_sql::sections(q.scope);
  {
    auto sections = lib.db->load_pin_sections(q);
    check(sections);
    std::vector<lib::store::Section> expected;
    for (const auto& row : statement_rows(*lib.db, stmt, lib::store::PinSection::from_row)) {
      expected.push_back(row.to_section().value_or(lib::store::Section{0, 0, 0}));
    }
    if (!same_as_statement(state, *sections == expected)) return;
  }
  std::size_t months = 0;
  compare_reads(
      state,
      [&] {
        auto r = lib.db->load_pin_sections(q);
        check(r);
        months = r->size();
      },
      [&] { benchmark::DoNotOptimize(lib.bare->run(stmt)); });
  state.counters["months"] = static_cast<double>(months);
}

void bm_segments(benchmark::State& state, std::int64_t pins, std::size_t scope,
                 lib::store::Section month, bool created_schema_only) {
  Library& lib = library(pins, created_schema_only);
  const Query q = lib.scopes[scope].builder.build();
  const Statement stmt = lib::store::pin_sql::segment_times(q.scope, month);
  {
    auto segments = lib.db->load_pin_segments(q, month);
    check(segments);
    const auto times = statement_rows(
        *lib.db, stmt, [](lib::store::Row& r) { return r.next<lib::models::Timestamp>(); });
    if (!same_as_statement(state, *segments == lib::store::cut_segments(times))) return;
  }
  std::size_t segments = 0;
  compare_reads(
      state,
      [&] {
        auto r = lib.db->load_pin_segments(q, month);
        check(r);
        segments = r->size();
      },
      [&] { benchmark::DoNotOptimize(lib.bare->run(stmt)); });
  state.counters["segments"] = static_cast<double>(segments);
}

void bm_by_ids(benchmark::State& state, std::int64_t pins, std::size_t n) {
  Library& lib = library(pins);
  const std::vector<std::int64_t> ids(lib.some_ids.begin(), lib.some_ids.begin() + n);
  // The same slices the access layer cuts.
  std::vector<Statement> parts;
  for (std::size_t at = 0; at < ids.size(); at += lib::store::kVariableLimit) {
    const std::size_t len = std::min<std::size_t>(lib::store::kVariableLimit, ids.size() - at);
    parts.push_back(lib::store::pin_sql::by_ids(std::span(ids).subspan(at, len)));
  }
  compare_reads(
      state, [&] { check(lib.db->get_pins_by_ids(ids)); },
      [&] {
        lib.bare->exec("SAVEPOINT bare");
        for (const Statement& p : parts) benchmark::DoNotOptimize(lib.bare->run_once(p));
        lib.bare->exec("RELEASE bare");
      });
}

// ---- The edits: a working copy each, ours and bare on the same file, different pins.

// A move and a deletion as the access layer sends them, statement by statement on the C API:
// read the pin (and the new board), write it, then each board's count and covers.
class BareEdits {
 public:
  explicit BareEdits(Bare& bare) : bare_(bare) {
    namespace pin_sql = lib::store::pin_sql;
    select_pin_ = pin_sql::by_id(0).sql;
    select_board_ =
        Statement(
            lib::store::select(s::boards.all()).from(s::boards).where(s::boards.id == 0).limit(1))
            .sql;
    cover_pin_ =
        Statement(
            lib::store::select({s::pins.id}).from(s::pins).where(s::pins.remote_id == 0).limit(1))
            .sql;
    newest_ = Statement(lib::store::select({s::pins.id})
                            .from(s::pins)
                            .where(s::pins.board_id == 0)
                            .order_by(s::pins.id.desc())
                            .limit(4))
                  .sql;
    move_ = Statement(lib::store::update(s::pins)
                          .set({s::pins.board_id.set(0), s::pins.remote_board_id.set(std::nullopt),
                                s::pins.is_private.set(std::int16_t{0}),
                                s::pins.updated_at.set(lib::util::current_time())})
                          .where(s::pins.id == 0))
                .sql;
    delete_ = Statement(lib::store::delete_from(s::pins).where(s::pins.id == 0)).sql;
    gained_ = Statement(lib::store::update(s::boards)
                            .set({s::boards.pin_count.add(1), s::boards.covers.set(std::string()),
                                  s::boards.used_at.set(lib::util::current_time())})
                            .where(s::boards.id == 0))
                  .sql;
    lost_ = Statement(lib::store::update(s::boards)
                          .set({s::boards.pin_count.sub(1), s::boards.covers.set(std::string())})
                          .where(s::boards.id == 0))
                .sql;
  }

  void move(std::int64_t pin, std::int64_t to) {
    const std::int64_t from = board_of(pin);
    if (from == to) return;
    sqlite3_stmt* b = bare_.prepared(select_board_);
    sqlite3_bind_int64(b, 1, to);
    sqlite3_bind_int64(b, 2, 1);
    sqlite3_step(b);
    const bool has_remote = sqlite3_column_type(b, 1) != SQLITE_NULL;
    const std::int64_t remote = sqlite3_column_int64(b, 1);
    const int privacy = sqlite3_column_int(b, 11) == 3 ? 1 : 0;
    sqlite3_reset(b);
    const std::string now = lib::models::datetime_text::format(lib::util::current_time());
    sqlite3_stmt* m = bare_.prepared(move_);
    sqlite3_bind_int64(m, 1, to);
    if (has_remote) {
      sqlite3_bind_int64(m, 2, remote);
    } else {
      sqlite3_bind_null(m, 2);
    }
    sqlite3_bind_int(m, 3, privacy);
    sqlite3_bind_text(m, 4, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    sqlite3_bind_int64(m, 5, pin);
    sqlite3_step(m);
    sqlite3_reset(m);
    std::string text = covers(to);
    sqlite3_stmt* g = bare_.prepared(gained_);
    sqlite3_bind_int(g, 1, 1);
    sqlite3_bind_text(g, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_text(g, 3, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    sqlite3_bind_int64(g, 4, to);
    sqlite3_step(g);
    sqlite3_reset(g);
    lost(from);
  }

  void remove(std::int64_t pin) {
    const std::int64_t from = board_of(pin);
    sqlite3_stmt* d = bare_.prepared(delete_);
    sqlite3_bind_int64(d, 1, pin);
    sqlite3_step(d);
    sqlite3_reset(d);
    lost(from);
  }

 private:
  std::int64_t board_of(std::int64_t pin) {
    sqlite3_stmt* p = bare_.prepared(select_pin_);
    sqlite3_bind_int64(p, 1, pin);
    sqlite3_bind_int64(p, 2, 1);
    sqlite3_step(p);
    const std::int64_t board = sqlite3_column_int64(p, 3);
    sqlite3_reset(p);
    return board;
  }

  void lost(std::int64_t board) {
    if (board <= 0) return;
    const std::string text = covers(board);
    sqlite3_stmt* l = bare_.prepared(lost_);
    sqlite3_bind_int(l, 1, 1);
    sqlite3_bind_text(l, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(l, 3, board);
    sqlite3_step(l);
    sqlite3_reset(l);
  }

  std::string covers(std::int64_t board) {
    sqlite3_stmt* b = bare_.prepared(select_board_);
    sqlite3_bind_int64(b, 1, board);
    sqlite3_bind_int64(b, 2, 1);
    std::optional<std::int64_t> cover_id;
    if (sqlite3_step(b) == SQLITE_ROW && sqlite3_column_type(b, 14) != SQLITE_NULL) {
      cover_id = sqlite3_column_int64(b, 14);
    }
    sqlite3_reset(b);
    std::string text;
    std::optional<std::int64_t> first;
    if (cover_id) {
      first = bare_.first_int(cover_pin_,
                              {lib::store::Value::integer(lib::store::Kind::Int64, *cover_id),
                               lib::store::Value::integer(lib::store::Kind::Int64, 1)});
      if (first) text = std::to_string(*first);
    }
    sqlite3_stmt* n = bare_.prepared(newest_);
    sqlite3_bind_int64(n, 1, board);
    sqlite3_bind_int64(n, 2, 4);
    while (sqlite3_step(n) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(n, 0);
      if (id == first) continue;
      if (!text.empty()) text += ',';
      text += std::to_string(id);
    }
    sqlite3_reset(n);
    return text;
  }

  Bare& bare_;
  std::string select_pin_, select_board_, cover_pin_, newest_, move_, delete_, gained_, lost_;
};

// A working copy for the edits of one benchmark, with our handle and a bare connection on it;
// removed at the end.
struct EditCopy {
  struct Removal {
    std::filesystem::path file;
    ~Removal() { remove_database(file); }
  } removal;
  lib::store::Database db;
  Bare bare;
  BareEdits edits{bare};

  EditCopy(Library& base, const std::string& name)
      : removal{base.fx.working_copy(name)},
        db(tuvel_bench::detail::must(lib::store::Database::open(removal.file.string(), true),
                                     "open")),
        bare(removal.file.string()) {}
};

// Pins of the tail boards (not the target ones): half for ours, half for bare.
std::pair<std::vector<std::pair<std::int64_t, std::int64_t>>,
          std::vector<std::pair<std::int64_t, std::int64_t>>>
pick_pins(Bare& bare, std::int64_t above_board, std::size_t each) {
  const Statement pick = lib::store::select({s::pins.id, s::pins.board_id})
                             .from(s::pins)
                             .where(s::pins.board_id > above_board)
                             .limit(static_cast<std::int64_t>(2 * each));
  sqlite3_stmt* st = bare.prepared(pick.sql);
  Bare::bind(st, pick.binds);
  std::vector<std::pair<std::int64_t, std::int64_t>> ours, theirs;
  bool to_ours = true;
  while (sqlite3_step(st) == SQLITE_ROW) {
    (to_ours ? ours : theirs).emplace_back(sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1));
    to_ours = !to_ours;
  }
  sqlite3_reset(st);
  return {ours, theirs};
}

// 1000 moves per iteration, each in its own call, every pin going to board A and back to its own
// board the next time.
void bm_moves(benchmark::State& state, std::int64_t pins) {
  Library& base = library(pins);
  EditCopy copy(base, "moves");
  const std::int64_t target = base.fx.tail_board(1);
  auto [ours_pins, bare_pins] = pick_pins(copy.bare, target, 1000);
  Samples a, b;
  bool there = false;
  for (auto _ : state) {
    there = !there;
    a.us.push_back(time_us([&] {
      for (const auto& [pin, own] : ours_pins) {
        check(copy.db.update_pin_board(pin, there ? target : own));
      }
    }));
    b.us.push_back(time_us([&] {
      for (const auto& [pin, own] : bare_pins) {
        copy.bare.exec("BEGIN IMMEDIATE");
        copy.edits.move(pin, there ? target : own);
        copy.bare.exec("COMMIT");
      }
    }));
  }
  report(state, a, b);
  state.counters["moves"] = static_cast<double>(ours_pins.size());
}

// 1000 pins in one call, between two boards and back; bare sends the same statements in one
// transaction.
void bm_bulk_moves(benchmark::State& state, std::int64_t pins) {
  Library& base = library(pins);
  EditCopy copy(base, "bulk-moves");
  const std::int64_t boards[] = {base.fx.tail_board(1), base.fx.tail_board(2)};
  auto [ours_pins, bare_pins] = pick_pins(copy.bare, boards[1], 1000);
  std::vector<std::int64_t> ours_ids;
  for (const auto& p : ours_pins) ours_ids.push_back(p.first);
  Samples a, b;
  int turn = 0;
  for (auto _ : state) {
    const std::int64_t to = boards[turn++ % 2];
    a.us.push_back(time_us([&] { check(copy.db.update_pins_board(ours_ids, to)); }));
    b.us.push_back(time_us([&] {
      copy.bare.exec("BEGIN IMMEDIATE");
      for (const auto& p : bare_pins) copy.edits.move(p.first, to);
      copy.bare.exec("COMMIT");
    }));
  }
  report(state, a, b);
  state.counters["moves"] = static_cast<double>(ours_ids.size());
}

// 1000 other pins deleted in one call per iteration.
void bm_bulk_delete(benchmark::State& state, std::int64_t pins) {
  Library& base = library(pins);
  EditCopy copy(base, "bulk-delete");
  const std::size_t rounds = static_cast<std::size_t>(state.max_iterations);
  auto [ours_pins, bare_pins] = pick_pins(copy.bare, base.fx.tail_board(0), 1000 * rounds);
  Samples a, b;
  std::size_t round = 0;
  for (auto _ : state) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = round * 1000; i < (round + 1) * 1000 && i < ours_pins.size(); ++i) {
      ids.push_back(ours_pins[i].first);
    }
    a.us.push_back(time_us([&] { check(copy.db.delete_pins(ids)); }));
    b.us.push_back(time_us([&] {
      copy.bare.exec("BEGIN IMMEDIATE");
      for (std::size_t i = round * 1000; i < (round + 1) * 1000 && i < bare_pins.size(); ++i) {
        copy.edits.remove(bare_pins[i].first);
      }
      copy.bare.exec("COMMIT");
    }));
    ++round;
  }
  report(state, a, b);
}

// A 20k-pin board with its pins: each iteration on fresh copies (the copying is not timed).
void bm_delete_board(benchmark::State& state, std::int64_t pins) {
  Library& base = library(pins);
  const std::int64_t board = base.fx.big_board();
  const Statement select_board =
      lib::store::select(s::boards.all()).from(s::boards).where(s::boards.id == board).limit(1);
  Samples a, b;
  for (auto _ : state) {
    state.PauseTiming();
    const auto ours_file = base.fx.working_copy("delete-ours");
    const auto bare_file = base.fx.working_copy("delete-bare");
    {
      auto db =
          tuvel_bench::detail::must(lib::store::Database::open(ours_file.string(), true), "open");
      Bare bare(bare_file.string());
      state.ResumeTiming();
      a.us.push_back(time_us([&] { check(db.delete_board(board, false)); }));
      b.us.push_back(time_us([&] {
        bare.exec("BEGIN IMMEDIATE");
        bare.run(select_board);
        bare.run(Statement(lib::store::delete_from(s::boards).where(s::boards.id == board)));
        bare.run(Statement(lib::store::delete_from(s::pins).where(s::pins.board_id == board)));
        bare.exec("COMMIT");
      }));
      state.PauseTiming();
    }
    remove_database(ours_file);
    remove_database(bare_file);
    state.ResumeTiming();
  }
  report(state, a, b);
}

struct Options {
  std::vector<std::int64_t> sizes = {100'000, 1'000'000};
  bool created_schema_only = false;
  bool ours_alone = false;
};

// Takes our own flags out of argv before the benchmark library reads the rest.
Options options_from(int& argc, char** argv) {
  Options out;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("--fixture_pins=")) {
      out.sizes.clear();
      std::string rest = arg.substr(15);
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        out.sizes.push_back(std::stoll(rest.substr(0, comma)));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
      }
    } else if (arg == "--created_schema_only") {
      out.created_schema_only = true;
    } else if (arg == "--ours_alone") {
      out.ours_alone = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return out;
}

std::string size_name(std::int64_t pins) {
  return pins % 1'000'000 == 0 ? fmt::format("{}M", pins / 1'000'000)
                               : fmt::format("{}k", pins / 1000);
}

template <class F>
benchmark::internal::Benchmark* add(const std::string& name, F f) {
  return benchmark::RegisterBenchmark(name.c_str(), f);
}

std::size_t scope_no(std::string_view name) {
  return static_cast<std::size_t>(std::ranges::find(kScopeNames, name) - std::begin(kScopeNames));
}

// The reads; with `created_schema_only` on a copy without the browsing indexes.
void register_reads(std::int64_t pins, bool created_schema_only) {
  const std::string n = size_name(pins) + (created_schema_only ? "-noidx" : "");
  const std::pair<Page, const char*> pages[] = {{Page::First, "first_page"},
                                                {Page::Deep, "deep_page"},
                                                {Page::OldMonth, "old_month"},
                                                {Page::OldSegment, "old_segment"}};
  for (std::size_t sc = 0; sc < std::size(kScopeNames); ++sc) {
    for (const auto& [page, page_name] : pages) {
      add(fmt::format("search_pins/{}/{}/{}", kScopeNames[sc], page_name, n),
          [=](benchmark::State& st) { bm_search(st, pins, sc, page, created_schema_only); })
          ->MinTime(0.3)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (std::size_t sc = 0; sc < std::size(kScopeNames); ++sc) {
    add(fmt::format("count_pins/{}/{}", kScopeNames[sc], n),
        [=](benchmark::State& st) { bm_count(st, pins, sc, created_schema_only); })
        ->MinTime(0.3)
        ->Unit(benchmark::kMicrosecond);
  }
  for (std::size_t sc = 0; sc < std::size(kScopeNames); ++sc) {
    add(fmt::format("load_pin_sections/{}/{}", kScopeNames[sc], n),
        [=](benchmark::State& st) { bm_sections(st, pins, sc, created_schema_only); })
        ->MinTime(0.3)
        ->Unit(benchmark::kMicrosecond);
  }
  const std::tuple<const char*, const char*, lib::store::Section> months[] = {
      {"all", "busy_month", tuvel_bench::LibraryFixture::kBusyMonth},
      {"all", "old_month", tuvel_bench::LibraryFixture::kOldMonth},
      {"uncategorized", "old_month", tuvel_bench::LibraryFixture::kOldMonth},
      {"big_board", "old_month", tuvel_bench::LibraryFixture::kOldMonth},
  };
  for (const auto& [scope, month_name, month] : months) {
    const std::size_t sc = scope_no(scope);
    add(fmt::format("load_pin_segments/{}/{}/{}", scope, month_name, n),
        [=](benchmark::State& st) { bm_segments(st, pins, sc, month, created_schema_only); })
        ->MinTime(0.3)
        ->Unit(benchmark::kMicrosecond);
  }
}

void register_all(std::int64_t pins) {
  const std::string n = size_name(pins);
  register_reads(pins, false);
  add(fmt::format("get_pins_by_ids/1000/{}", n),
      [=](benchmark::State& st) { bm_by_ids(st, pins, 1000); })
      ->MinTime(0.5)
      ->Unit(benchmark::kMicrosecond);
  add(fmt::format("get_pins_by_ids/10000/{}", n),
      [=](benchmark::State& st) { bm_by_ids(st, pins, 10'000); })
      ->Iterations(9)
      ->Unit(benchmark::kMicrosecond);
  add(fmt::format("update_pin_board/1k_moves/{}", n),
      [=](benchmark::State& st) { bm_moves(st, pins); })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  add(fmt::format("update_pins_board/1k_pins/{}", n),
      [=](benchmark::State& st) { bm_bulk_moves(st, pins); })
      ->Iterations(5)
      ->Unit(benchmark::kMillisecond);
  add(fmt::format("delete_pins/1k_pins/{}", n),
      [=](benchmark::State& st) { bm_bulk_delete(st, pins); })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
  add(fmt::format("delete_board/20k_pins/{}", n),
      [=](benchmark::State& st) { bm_delete_board(st, pins); })
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Months and days are local: pin one zone with daylight saving time.
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  const Options options = options_from(argc, argv);
  g_ours_alone = options.ours_alone;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (std::int64_t pins : options.sizes) register_all(pins);
  if (options.created_schema_only) {
    for (std::int64_t pins : options.sizes) register_reads(pins, true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  libraries().clear();
  return 0;
}
