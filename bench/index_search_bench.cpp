// The full-text index at 100k and 1M pins: a common word (more hits than the 10,000 returned), a
// rare word, a tag, a colour, and a common word within one board; each search is run a second
// time bare, as the same FTS5 and SQL statements stepped straight on the SQLite C API, and
// reported as ours/bare p50 and p99 in microseconds and their ratio. Also the rebuild job over
// each library (pins_per_s) beside its floor, bare_pins_per_s: the same documents inserted into
// the same FTS5 tables (same tokenizer and settings) straight on the SQLite C API in one
// transaction; and the word segmenter's throughput on Chinese text.
//
//   build/release/bench/index_search_bench [--fixture_pins=100000,1000000] [benchmark flags]
//
// The libraries and their indexes are generated once and kept under build/bench-fixtures.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "helpers/library_fixture.h"
#include "library/jobs/pin_pages.h"
#include "library/search/fts_tokenizer.h"
#include "library/search/index.h"
#include "library/search/index_jobs.h"
#include "library/search/indexing.h"
#include "library/search/pin_document.h"
#include "library/search/segment_tokenizer.h"
#include "library/search/segmenter.h"
#include "library/search/segmenter_data.h"
#include "library/store/database.h"
#include "ours_and_bare.h"

namespace {

namespace fs = std::filesystem;
namespace lib = tuvel_library;
namespace search = lib::search;
using lib::store::Query;
using tuvel_bench::detail::must;

constexpr int kLibraryVersion = 1;  // raise when the generated pins change
constexpr int kIndexVersion = 2;    // raise when the index's tables change
constexpr int kBoards = 5'000;
constexpr int kTags = 20'000;
constexpr const char* kCommonWord = "photo";  // in about a fifth of the pins
constexpr const char* kRareWord = "zebra";    // in exactly ten pins
constexpr double kCommonShare = 0.2;
constexpr std::int64_t kBoardBase = 7'000'000'000;

// The Chinese words of the segmenter's dictionary, for descriptions.
std::vector<std::string> chinese_words() {
  std::vector<std::string> out;
  const std::string_view text = lib::search::detail::builtin_dictionary();
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t eol = text.find('\n', at);
    const std::string_view line = text.substr(at, eol - at);
    at = eol + 1;
    const std::string_view word = line.substr(0, line.find(' '));
    if (static_cast<unsigned char>(word[0]) >= 0x80) out.emplace_back(word);
  }
  return out;
}

// A skewed pick from [0, n): low indexes far more often.
std::size_t skewed(std::mt19937_64& rng, std::size_t n, double power) {
  std::uniform_real_distribution<double> u(0, 1);
  return std::min(n - 1,
                  static_cast<std::size_t>(static_cast<double>(n) * std::pow(u(rng), power)));
}

// The pins of a library of `count`, made in order, a batch at a time (a million pins do not fit
// in memory at once on a shared machine).
class PinMaker {
 public:
  explicit PinMaker(std::int64_t count) : count_(count), words_(chinese_words()) {}

  std::vector<lib::models::Pin> next(std::int64_t batch) {
    std::uniform_real_distribution<double> coin(0, 1);
    std::uniform_int_distribution<int> word_count(1, 8), latin_count(0, 4), tag_count(0, 3);
    std::uniform_int_distribution<std::uint32_t> channel(0, 255), weight(1, 60);
    const std::int64_t rare_every = std::max<std::int64_t>(count_ / 10, 1);
    std::vector<lib::models::Pin> pins;
    for (; i_ < count_ && static_cast<std::int64_t>(pins.size()) < batch; ++i_) {
      lib::models::Pin pin;
      pin.id = (std::int64_t{1'600'000'000} + i_) << 24;
      pin.created_at = *lib::models::Timestamp::from_unix(1'600'000'000 + i_);
      pin.updated_at = pin.created_at;
      pin.file_name = fmt::format("{:x}.jpg", pin.id);
      std::string text;
      for (int n = word_count(rng_); n > 0; --n) text += words_[skewed(rng_, words_.size(), 2.5)];
      for (int n = latin_count(rng_); n > 0; --n) {
        text += fmt::format(" w{}", skewed(rng_, 5'000, 3));
      }
      if (coin(rng_) < kCommonShare) text += fmt::format(" {}", kCommonWord);
      if (i_ % rare_every == 0) text += fmt::format(" {}", kRareWord);
      pin.raw_text = std::move(text);
      std::string tags;
      for (int n = tag_count(rng_); n > 0; --n) {
        tags += fmt::format("{}tag{}", tags.empty() ? "" : "|", skewed(rng_, kTags, 2));
      }
      if (!tags.empty()) pin.tags = std::move(tags);
      std::string palette;
      for (int n = 0; n < 4; ++n) {
        const bool white = n == 0 && coin(rng_) < 0.3;
        const std::uint32_t r = white ? 250 : channel(rng_), g = white ? 250 : channel(rng_),
                            b = white ? 252 : channel(rng_);
        palette +=
            fmt::format("{}{}", n ? "," : "", (r << 24) | (g << 16) | (b << 8) | weight(rng_));
      }
      pin.img_palette = std::move(palette);
      if (coin(rng_) >= 0.1) {
        pin.board_id = kBoardBase + 1 + static_cast<std::int64_t>(skewed(rng_, kBoards, 1.5));
      }
      pin.link = fmt::format("http://img.example/{}", i_);
      pins.push_back(std::move(pin));
    }
    return pins;
  }

 private:
  std::int64_t count_;
  std::int64_t i_ = 0;
  std::vector<std::string> words_;
  std::mt19937_64 rng_{20240611};
};

fs::path fixture_path(const std::string& name, int version, std::int64_t pins) {
  const fs::path dir = tuvel_bench::detail::fixture_dir();
  fs::create_directories(dir);
  return dir / fmt::format("{}-v{}-{}", name, version, pins);
}

// The library database of `pins` generated pins, cached.
fs::path library_file(std::int64_t pins) {
  const fs::path file = fixture_path("index-library", kLibraryVersion, pins).string() + ".db";
  if (fs::exists(file)) return file;
  const fs::path temp = file.string() + ".building";
  fs::remove(temp);
  fmt::print(stderr, "Building the {}-pin library in {} ...\n", pins, file.string());
  {
    auto db = must(lib::store::Database::open(temp.string(), false), "open");
    PinMaker maker(pins);
    for (auto batch = maker.next(10'000); !batch.empty(); batch = maker.next(10'000)) {
      must(db.insert_pins(std::move(batch)), "pins");
    }
  }
  fs::rename(temp, file);
  return file;
}

// CPU seconds of the calling thread: the rebuild and the bare inserts run on it alone, and on a
// shared machine their CPU time varies less than their wall time.
double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs the rebuild job over the library into `folder`; gives the seconds it took (and in
// `cpu_s`, when given, the CPU seconds).
double rebuild(const fs::path& library, const fs::path& folder, double* cpu_s = nullptr) {
  auto db = must(lib::store::Database::open(library.string(), true), "open");
  auto indexing = must(search::Indexing::open(folder), "index");
  const double cpu0 = thread_cpu_s();
  const auto t0 = std::chrono::steady_clock::now();
  const auto outcome = search::index_jobs::index_rebuild(indexing, db, [](const auto&) {});
  if (!outcome || *outcome != lib::jobs::JobOutcome{lib::jobs::JobOutcome::Done{}}) {
    throw std::runtime_error(outcome ? "the rebuild did not finish"
                                     : "the rebuild did not finish: " + outcome.error().debug());
  }
  if (cpu_s) *cpu_s = thread_cpu_s() - cpu0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The bare side: a read-only connection on the current generation with the tokenizer.
class Bare {
 public:
  explicit Bare(const fs::path& file) {
    if (sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        search::register_cjk_char_tokenizer(db_) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
  }
  ~Bare() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  Bare(const Bare&) = delete;
  Bare& operator=(const Bare&) = delete;

  // Rows of the first column of a statement with one text and optionally one count bound.
  std::int64_t ids(const std::string& sql, const std::string& text, std::int64_t limit,
                   std::vector<std::int64_t>& out) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
          SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db_));
      }
      it = cache_.emplace(sql, s).first;
    }
    sqlite3_stmt* s = it->second;
    sqlite3_bind_text(s, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_bind_parameter_count(s) > 1) sqlite3_bind_int64(s, 2, limit);
    std::int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      out.push_back(sqlite3_column_int64(s, 0));
      ++rows;
    }
    sqlite3_reset(s);
    return rows;
  }

  // The text tables, shortest class first, newest first, until 10,000 ids.
  std::vector<std::int64_t> words(const std::string& match) {
    std::vector<std::int64_t> out;
    for (int tier = 0; tier < search::kTextTiers && out.size() < search::kTopHits; ++tier) {
      ids(fmt::format("SELECT rowid FROM text_{0} WHERE text_{0} MATCH ?1 ORDER BY rowid DESC "
                      "LIMIT ?2",
                      tier),
          match, static_cast<std::int64_t>(search::kTopHits - out.size()), out);
    }
    return out;
  }
  std::vector<std::int64_t> key(const std::string& table, const std::string& term) {
    std::vector<std::int64_t> out;
    ids(fmt::format("SELECT id FROM {} WHERE term = ?1 ORDER BY id DESC LIMIT {}", table,
                    search::kTopHits),
        term, 0, out);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

struct Fixture {
  std::unique_ptr<search::Indexing> indexing;
  std::unique_ptr<Bare> bare;
  std::int64_t busy_board = 0;
};

Fixture& fixture(std::int64_t pins) {
  static std::map<std::int64_t, Fixture> all;
  Fixture& fx = all[pins];
  if (fx.indexing) return fx;
  const fs::path folder = fixture_path("index", kIndexVersion, pins);
  if (!fs::exists(folder / "done")) {
    fs::remove_all(folder);
    const double seconds = rebuild(library_file(pins), folder);
    fmt::print(stderr, "Indexed {} pins in {:.1f}s\n", pins, seconds);
    std::ofstream(folder / "done") << "1";
  }
  fx.indexing = std::make_unique<search::Indexing>(must(search::Indexing::open(folder), "index"));
  fx.bare = std::make_unique<Bare>(folder / std::to_string(fx.indexing->current_id()) / "index.db");
  fx.busy_board = kBoardBase + 1;  // the most used board
  return fx;
}

std::vector<std::int64_t> ours(const Fixture& fx, const Query& q) {
  return must(fx.indexing->search(q), "search");
}

enum class Case { CommonWord, RareWord, Tag, Color, BoardAndCommonWord };

void bm_search(benchmark::State& state, std::int64_t pins, Case c) {
  Fixture& fx = fixture(pins);
  std::size_t hits = 0;
  switch (c) {
    case Case::CommonWord:
      tuvel_bench::compare(
          state, [&] { hits = ours(fx, Query::builder().keyword(kCommonWord).build()).size(); },
          [&] { benchmark::DoNotOptimize(fx.bare->words(fmt::format("\"{}\"", kCommonWord))); });
      break;
    case Case::RareWord:
      tuvel_bench::compare(
          state, [&] { hits = ours(fx, Query::builder().keyword(kRareWord).build()).size(); },
          [&] { benchmark::DoNotOptimize(fx.bare->words(fmt::format("\"{}\"", kRareWord))); });
      break;
    case Case::Tag:
      tuvel_bench::compare(
          state, [&] { hits = ours(fx, Query::builder().tag("tag0").build()).size(); },
          [&] { benchmark::DoNotOptimize(fx.bare->key("tags", "tag0")); });
      break;
    case Case::Color:
      tuvel_bench::compare(
          state, [&] { hits = ours(fx, Query::builder().color("#ffffff").build()).size(); },
          [&] { benchmark::DoNotOptimize(fx.bare->key("colors", "f0f0f0")); });
      break;
    case Case::BoardAndCommonWord: {
      // No bare form of its own: the texts of the board's pins are checked in our code.
      tuvel_bench::Samples samples;
      const Query q = Query::builder().board(fx.busy_board).keyword(kCommonWord).build();
      for (auto _ : state) {
        samples.us.push_back(tuvel_bench::time_us([&] { hits = ours(fx, q).size(); }));
      }
      state.counters["ours_p50_us"] = samples.percentile(0.5);
      state.counters["ours_p99_us"] = samples.percentile(0.99);
      break;
    }
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// One document of the bare floor: the text the rebuild gives FTS5 and the table it goes to.
struct BareDocument {
  std::int64_t id;
  int tier;
  std::string text;
};

// The documents of every pin of the library, in the rebuild's order.
std::vector<BareDocument> bare_documents(const fs::path& library) {
  auto db = must(lib::store::Database::open(library.string(), true), "open");
  std::vector<BareDocument> out;
  must(lib::jobs::for_each_pin(
           db, 1000,
           [&](const lib::models::Pin& pin) {
             search::PinDocument doc = search::pin_document(pin);
             out.push_back({doc.id, search::text_tier(doc.text_tokens), std::move(doc.text)});
           }),
       "pins");
  return out;
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// The floor: the documents inserted into a new database of the same FTS5 tables, one prepared
// statement per table, in one transaction; gives the seconds it took (and in `cpu_s` the CPU
// seconds).
double bare_inserts(const std::vector<BareDocument>& docs, const fs::path& file, double& cpu_s) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  sqlite3* db = nullptr;
  check(db, sqlite3_open(file.string().c_str(), &db));
  check(db, search::register_cjk_char_tokenizer(db));
  check(db, sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                         "PRAGMA cache_size = -9766;",
                         nullptr, nullptr, nullptr));
  std::vector<sqlite3_stmt*> inserts;
  for (int tier = 0; tier < search::kTextTiers; ++tier) {
    const std::string create = fmt::format(
        "CREATE VIRTUAL TABLE text_{} USING fts5(text, content='', columnsize=0, tokenize='{}')",
        tier, search::kCjkCharTokenizer);
    check(db, sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr));
    sqlite3_stmt* s = nullptr;
    const std::string insert = fmt::format("INSERT INTO text_{} (rowid, text) VALUES (?, ?)", tier);
    check(db, sqlite3_prepare_v2(db, insert.c_str(), -1, &s, nullptr));
    inserts.push_back(s);
  }
  const double cpu0 = thread_cpu_s();
  const auto t0 = std::chrono::steady_clock::now();
  check(db, sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  for (const BareDocument& doc : docs) {
    sqlite3_stmt* s = inserts[static_cast<std::size_t>(doc.tier)];
    sqlite3_bind_int64(s, 1, doc.id);
    sqlite3_bind_text(s, 2, doc.text.data(), static_cast<int>(doc.text.size()), SQLITE_STATIC);
    check(db, sqlite3_step(s));
    sqlite3_reset(s);
  }
  check(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cpu_s = thread_cpu_s() - cpu0;
  for (sqlite3_stmt* s : inserts) sqlite3_finalize(s);
  sqlite3_close(db);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  return seconds;
}

void bm_rebuild(benchmark::State& state, std::int64_t pins) {
  const fs::path library = library_file(pins);
  const fs::path folder = fixture_path("rebuild-work", kIndexVersion, pins);
  const fs::path bare_file = fixture_path("rebuild-bare", kIndexVersion, pins).string() + ".db";
  std::vector<BareDocument> docs = bare_documents(library);
  double seconds = 0;
  double bare_seconds = 0;
  double cpu_s = 0;
  double bare_cpu_s = 0;
  for (auto _ : state) {
    fs::remove_all(folder);
    seconds = rebuild(library, folder, &cpu_s);
    fs::remove_all(folder);
    bare_seconds = bare_inserts(docs, bare_file, bare_cpu_s);
    state.SetIterationTime(seconds);
  }
  state.counters["pins_per_s"] = static_cast<double>(pins) / seconds;
  state.counters["bare_pins_per_s"] = static_cast<double>(docs.size()) / bare_seconds;
  state.counters["ratio"] = seconds / bare_seconds;
  state.counters["cpu_s"] = cpu_s;
  state.counters["bare_cpu_s"] = bare_cpu_s;
}

// About 1 MB of Chinese text made of dictionary words and characters missing from it.
std::string chinese_text() {
  std::mt19937_64 rng(7);
  const std::vector<std::string> words = chinese_words();
  std::string out;
  while (out.size() < 1'000'000) {
    out += words[skewed(rng, words.size(), 2.5)];
    if (rng() % 5 == 0) out += "的";
    if (rng() % 17 == 0) out += "，";
  }
  return out;
}

void bm_segment(benchmark::State& state, bool answer) {
  static const std::string text = chinese_text();
  const search::Segmenter& s = search::segmenter();
  for (auto _ : state) {
    if (answer) {
      benchmark::DoNotOptimize(search::segment_tokenizer::tokenize(text));
    } else {
      benchmark::DoNotOptimize(s.cut_for_search(text, true));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

std::vector<std::int64_t> fixture_sizes(int& argc, char** argv) {
  std::vector<std::int64_t> sizes = {100'000, 1'000'000};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.starts_with("--fixture_pins=")) continue;
    sizes.clear();
    std::string list = arg.substr(15);
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      sizes.push_back(std::stoll(list.substr(at, comma - at)));
      at = comma + 1;
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::int64_t> sizes = fixture_sizes(argc, argv);
  const std::pair<const char*, Case> cases[] = {
      {"common_word", Case::CommonWord},
      {"rare_word", Case::RareWord},
      {"tag", Case::Tag},
      {"color", Case::Color},
      {"board_and_common_word", Case::BoardAndCommonWord}};
  for (const std::int64_t pins : sizes) {
    for (const auto& [name, c] : cases) {
      benchmark::RegisterBenchmark(fmt::format("search/{}/{}", pins, name).c_str(), bm_search, pins,
                                   c)
          ->Iterations(400)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (const std::int64_t pins : sizes) {
    benchmark::RegisterBenchmark(fmt::format("rebuild/{}", pins).c_str(), bm_rebuild, pins)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("segment/cut_for_search", bm_segment, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("segment/tokenize", bm_segment, true)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
