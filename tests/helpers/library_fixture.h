#pragma once

// A realistic library database for the benchmarks and the soak, built once per size and kept
// under build/bench-fixtures (one for every tree). `pins` pins over five years (bursts of pins in
// one second among them, one local month holding exactly `month_pins`); `boards` boards with a
// long tail of sizes: the first `big_boards` hold `big_board_pins` each, a tenth hold none, the
// others share the rest by a
// Zipf-like rule; descriptions, links and file urls of the lengths real pins carry, in Chinese and
// English. Ids come as a first import makes them: the pins created before the import (nine in
// ten) get their ids in import order, board by board and newest first, the later ones as they are
// made, so neither the ids nor the rows follow creation time. The pinned virtual board has
// `vboard_pins` members, `tags` tag names are in use, and the change-log triggers are installed.
// Every id follows from the shape and a fixed seed, so a cached file and a fresh one are the same
// library.
//
//   tuvel_bench::LibraryFixture fx = tuvel_bench::library_fixture({.pins = 100'000});
//   auto db = tuvel_library::store::Database::open(fx.working_copy("reads").string(), true);

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "library/config/data_dir.h"
#include "library/schema/tables.h"
#include "library/store/database.h"
#include "library/store/local_time.h"
#include "library/store/record_values.h"

namespace tuvel_bench {

namespace lib = tuvel_library;

struct LibraryShape {
  std::int64_t pins = 100'000;
  int boards = 2'000;
  // Boards of `big_board_pins` each: one up to 500k pins, three from there on.
  int big_boards() const { return pins >= 500'000 ? 3 : 1; }
  std::int64_t big_board_pins = 20'000;
  int vboard_pins = 500;
  int tags = 10'000;
  std::int64_t month_pins = 5'000;

  bool operator==(const LibraryShape&) const = default;
};

struct LibraryFixture {
  // The year and month the pins span (local months), and the one holding `month_pins`.
  static constexpr int kFirstYear = 2020;
  static constexpr int kYears = 5;
  static constexpr lib::store::Section kBusyMonth{2022, 6, 0};
  static constexpr lib::store::Section kOldMonth{2020, 1, 0};
  // When the first import ran: the pins created before it got their ids then.
  static constexpr int kImportYear = 2024;
  static constexpr unsigned kImportMonth = 6;
  static constexpr std::int64_t kBoardBase = 7'000'000'000;
  static constexpr int kVersion = 10;  // raise when the shape of the data or the schema changes

  LibraryShape shape;
  std::filesystem::path file;  // the cached database, never written by a benchmark

  // A board of `big_board_pins`: n from 0 to big_boards() - 1.
  std::int64_t big_board(int n = 0) const { return kBoardBase + 1 + n; }
  // A board of the tail by its rank (0 the largest), from the biggest to the empty ones.
  std::int64_t tail_board(int rank) const { return kBoardBase + 1 + shape.big_boards() + rank; }
  int tail_boards() const { return shape.boards - shape.big_boards(); }
  // Every tenth board of the tail, from rank 9 on, holds no pins.
  static bool empty_rank(int rank) { return rank % 10 == 9; }

  // A fresh copy of the cached database for one benchmark to use (and change).
  std::filesystem::path working_copy(const std::string& name) const {
    const auto copy = file.parent_path() / fmt::format("work-{}-{}.db", shape.pins, name);
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(copy.string() + suffix);
    }
    std::filesystem::copy_file(file, copy);
    return copy;
  }
};

namespace detail {

inline std::filesystem::path fixture_dir() {
  if (const char* dir = std::getenv("TUVEL_BENCH_FIXTURES")) return dir;
  // build/<tree>/<folders>/<program> -> build/bench-fixtures, shared by the trees: the tree is
  // the nearest folder above the program that holds a CMakeCache.txt.
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (auto dir = exe.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
      if (std::filesystem::exists(dir / "CMakeCache.txt", ec)) {
        return dir.parent_path() / "bench-fixtures";
      }
    }
  }
  return std::filesystem::temp_directory_path() / "tuvel-bench-fixtures";
}

template <class T>
T must(std::expected<T, lib::error::Error> r, const char* what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().text()));
  return std::move(*r);
}
inline void must(std::expected<void, lib::error::Error> r, const char* what) {
  if (!r) throw std::runtime_error(fmt::format("{}: {}", what, r.error().text()));
}

inline lib::models::Timestamp at_second(std::int64_t s) {
  return *lib::models::Timestamp::from_unix(s);
}

// Creation seconds of every pin, ascending: `month_pins` inside the busy month, the others over
// the rest of the five years, a fifth of them in bursts of 20 to 200 pins within one second.
inline std::vector<std::int64_t> creation_seconds(const LibraryShape& shape, std::mt19937_64& rng) {
  const auto [busy_start, busy_end] = LibraryFixture::kBusyMonth.time_range();
  const std::int64_t start =
      lib::store::Section{LibraryFixture::kFirstYear, 1, 0}.time_range().first.unix_seconds();
  const std::int64_t end =
      lib::store::Section{LibraryFixture::kFirstYear + LibraryFixture::kYears - 1, 12, 0}
          .time_range()
          .second.unix_seconds();
  const std::int64_t b0 = busy_start.unix_seconds();
  const std::int64_t b1 = busy_end.unix_seconds();
  std::vector<std::int64_t> out;
  out.reserve(static_cast<std::size_t>(shape.pins));
  std::uniform_int_distribution<std::int64_t> in_busy(b0, b1 - 1);
  std::uniform_int_distribution<std::int64_t> outside(start, end - 1 - (b1 - b0));
  std::uniform_int_distribution<int> burst_size(20, 200);
  std::uniform_real_distribution<double> coin(0, 1);
  auto skip_busy = [&](std::int64_t s) { return s < b0 ? s : s + (b1 - b0); };

  std::int64_t busy_left = shape.month_pins;
  while (busy_left > 0) {
    const std::int64_t s = in_busy(rng);
    const std::int64_t n = coin(rng) < 0.2 ? std::min<std::int64_t>(burst_size(rng), busy_left) : 1;
    for (std::int64_t i = 0; i < n; ++i) out.push_back(s);
    busy_left -= n;
  }
  std::int64_t rest = shape.pins - shape.month_pins;
  while (rest > 0) {
    const std::int64_t s = skip_busy(outside(rng));
    const std::int64_t n = coin(rng) < 0.02 ? std::min<std::int64_t>(burst_size(rng), rest) : 1;
    for (std::int64_t i = 0; i < n; ++i) out.push_back(s);
    rest -= n;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Text of about `n` characters: Chinese words, some English, spaces between.
inline std::string words(std::mt19937_64& rng, std::size_t n) {
  static constexpr std::string_view kChinese[] = {
      "插画", "摄影", "设计", "灵感", "海报", "字体", "建筑", "室内", "配色", "手绘",
      "风景", "人像", "复古", "极简", "日系", "水彩", "品牌", "包装", "街拍", "植物"};
  static constexpr std::string_view kEnglish[] = {
      "illustration", "poster", "type", "layout", "photo", "minimal", "brand", "color",
      "sketch", "interior", "moodboard", "pattern", "via", "inspiration", "the", "of"};
  std::string out;
  std::size_t chars = 0;
  while (chars < n) {
    if (!out.empty()) {
      out += rng() % 6 == 0 ? "，" : " ";
      ++chars;
    }
    if (rng() % 3 == 0) {
      const auto w = kEnglish[rng() % std::size(kEnglish)];
      out += w;
      chars += w.size();
    } else {
      out += kChinese[rng() % std::size(kChinese)];
      chars += 2;
    }
  }
  return out;
}

// A description as pins carry them: none for two in five, mostly a line, now and then a page.
inline std::optional<std::string> description(std::mt19937_64& rng) {
  const auto roll = rng() % 100;
  if (roll < 40) return std::nullopt;
  if (roll < 75) return words(rng, 10 + rng() % 70);
  if (roll < 95) return words(rng, 80 + rng() % 320);
  return words(rng, 400 + rng() % 1600);
}

// The page a pin was taken from: 30 to 200 characters.
inline std::string source_link(std::mt19937_64& rng) {
  static constexpr std::string_view kSites[] = {"www.behance", "dribbble", "www.pinterest",
                                                "weibo", "www.zcool.com", "blog.example"};
  std::string out = fmt::format("https://{}.example/", kSites[rng() % std::size(kSites)]);
  const std::size_t length = 30 + rng() % 170;
  while (out.size() < length) {
    out += fmt::format("{:x}/", rng() % 0xffffff);
    if (rng() % 4 == 0) out += "gallery-";
  }
  return out;
}

inline std::string file_url(std::mt19937_64& rng, std::int64_t id) {
  return fmt::format(
      "https://img{}.nuvolk-cdn.example/{:016x}{:016x}{:08x}_fw{}/format/webp?e={}&sig={:016x}{:016x}",
      rng() % 4, rng(), static_cast<std::uint64_t>(id), static_cast<std::uint32_t>(rng()),
      236 + 422 * (rng() % 2), 1'700'000'000 + rng() % 100'000'000, rng(), rng());
}

struct PlannedPin {
  std::int64_t second = 0;  // creation time
  std::optional<std::int64_t> board;
};

inline void generate(const LibraryShape& shape, const std::filesystem::path& path) {
  using lib::models::Pin;
  namespace s = lib::schema;
  std::mt19937_64 rng(20240611);
  auto db = must(lib::store::Database::open(path.string(), false), "open");
  LibraryFixture fx;
  fx.shape = shape;

  // Boards: the big ones first, then the tail by rank; every fifth private.
  must(db.with_conn([&](lib::store::Connection& c) {
    return c.transaction([&](lib::store::Connection& tx) -> std::expected<void, lib::error::Error> {
      for (int i = 1; i <= shape.boards; ++i) {
        const std::int64_t id = LibraryFixture::kBoardBase + i;
        const std::string title = words(rng, 2 + rng() % 12);
        const auto about = rng() % 3 == 0 ? std::optional<std::string>(words(rng, 20 + rng() % 200))
                                          : std::nullopt;
        const lib::store::Statement insert = lib::store::insert_into(s::boards).values(
            {s::boards.id.set(id), s::boards.remote_id.set(id + 1), s::boards.title.set(title),
             s::boards.title_pinyin.set(title + " "), s::boards.description.set(about),
             s::boards.covers.set(std::string_view()), s::boards.seq.set(i),
             s::boards.is_private.set(static_cast<std::int16_t>(i % 5 == 0 ? 3 : 0))});
        if (auto r = tx.execute(insert); !r) return std::unexpected(r.error());
      }
      return {};
    });
  }),
       "boards");

  // Where every pin lies: the big boards' pins first, then the tail by a Zipf-like weight of the
  // rank, a tenth of the pins in no board and some deleted; then shuffled over the times.
  const auto seconds = creation_seconds(shape, rng);
  std::vector<PlannedPin> planned(seconds.size());
  std::vector<std::size_t> order(seconds.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<double> weights;
  for (int rank = 0; rank < fx.tail_boards(); ++rank) {
    weights.push_back(LibraryFixture::empty_rank(rank) ? 0.0 : 1.0 / std::pow(rank + 8.0, 1.1));
  }
  std::discrete_distribution<int> tail(weights.begin(), weights.end());
  std::uniform_real_distribution<double> coin(0, 1);
  std::size_t at = 0;
  for (int b = 0; b < shape.big_boards(); ++b) {
    for (std::int64_t n = 0; n < shape.big_board_pins; ++n) planned[order[at++]].board = fx.big_board(b);
  }
  for (; at < order.size(); ++at) {
    const double where = coin(rng);
    PlannedPin& p = planned[order[at]];
    if (where < 0.10) {
      p.board = std::nullopt;
    } else if (where < 0.13) {
      p.board = Pin::kDeletedBoard;
    } else {
      p.board = fx.tail_board(tail(rng));
    }
  }
  for (std::size_t i = 0; i < seconds.size(); ++i) planned[i].second = seconds[i];

  // The first import takes the pins made before it board by board, newest first, about 200 a
  // second; the pins made after it follow in creation order with ids of their own time.
  const std::int64_t import_start =
      lib::store::Section{LibraryFixture::kImportYear, LibraryFixture::kImportMonth, 0}
          .time_range()
          .first.unix_seconds();
  std::vector<std::size_t> imported;
  std::vector<std::size_t> later;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    (planned[i].second < import_start ? imported : later).push_back(i);
  }
  std::stable_sort(imported.begin(), imported.end(), [&](std::size_t a, std::size_t b) {
    const auto key = [&](std::size_t i) { return planned[i].board.value_or(0); };
    if (key(a) != key(b)) return key(a) < key(b);
    return planned[a].second > planned[b].second;
  });
  const auto flake = [](std::int64_t second, std::int64_t counter) {
    return (second << 32) | (std::int64_t{1} << 24) | counter;
  };

  std::uniform_int_distribution<int> tag(0, shape.tags - 1);
  std::uniform_int_distribution<int> tag_count(0, 3);
  std::uniform_int_distribution<std::int32_t> size(20'000, 4'000'000);
  std::vector<std::int32_t> tag_uses(static_cast<std::size_t>(shape.tags), 0);
  std::vector<std::int64_t> ids;
  ids.reserve(planned.size());
  std::vector<Pin> batch;
  batch.reserve(10'000);
  std::int64_t last_second = -1;
  std::int64_t in_second = 0;
  const auto add = [&](std::size_t i, std::int64_t id) {
    const PlannedPin& p = planned[i];
    Pin pin;
    pin.id = id;
    ids.push_back(id);
    pin.created_at = at_second(p.second);
    pin.updated_at = pin.created_at;
    pin.board_id = p.board;
    const double kind = coin(rng);
    if (kind < 0.02) {
      pin.is_local = 1;
    } else if (kind >= 0.07) {
      pin.remote_id = id + 3;
      if (pin.board_id && *pin.board_id > 0) pin.remote_board_id = *pin.board_id + 1;
      pin.file_bucket = "hbimg";
      pin.file_key = fmt::format("{:040x}", static_cast<std::uint64_t>(id) * 2654435761u);
      pin.file_url = file_url(rng, id);
      pin.status = lib::models::PinFlags::SYNC;
    }
    pin.status.insert(lib::models::PinFlags::THUMB | lib::models::PinFlags::COLOR);
    pin.file_location = lib::models::FileLocation::Remote;
    pin.file_name = fmt::format("{:x}.jpg", id);
    pin.file_length = size(rng);
    pin.img_width = 600 + static_cast<std::int32_t>(rng() % 1400);
    pin.img_height = 400 + static_cast<std::int32_t>(rng() % 2400);
    pin.img_palette = "4294901760,16711935,65535,3355443,13421772";
    pin.link = source_link(rng);
    pin.raw_text = description(rng);
    std::string tags;
    for (int t = tag_count(rng); t > 0; --t) {
      const int n = tag(rng);
      ++tag_uses[static_cast<std::size_t>(n)];
      tags += fmt::format("{}tag{}", tags.empty() ? "" : "|", n);
    }
    if (!tags.empty()) pin.tags = std::move(tags);
    batch.push_back(std::move(pin));
    if (batch.size() == batch.capacity()) {
      must(db.insert_pins(std::move(batch)), "pins");
      batch.clear();
      batch.reserve(10'000);
    }
  };
  for (std::size_t n = 0; n < imported.size(); ++n) {
    add(imported[n], flake(import_start + static_cast<std::int64_t>(n / 200),
                           static_cast<std::int64_t>(n % 200)));
  }
  for (std::size_t i : later) {
    in_second = planned[i].second == last_second ? in_second + 1 : 0;
    last_second = planned[i].second;
    // Counters from 200 on: no id of the import's seconds is made twice.
    add(i, flake(planned[i].second, 200 + in_second));
  }
  if (!batch.empty()) must(db.insert_pins(std::move(batch)), "pins");

  std::vector<lib::models::Tag> tags;
  for (int n = 0; n < shape.tags; ++n) {
    tags.push_back({fmt::format("tag{}", n), fmt::format("tag{}", n), "T",
                    tag_uses[static_cast<std::size_t>(n)]});
  }
  must(db.insert_all_tags(std::move(tags)), "tags");

  // The pinned board: members added over the last year.
  const std::int64_t year_ago =
      lib::store::Section{LibraryFixture::kFirstYear + LibraryFixture::kYears - 1, 1, 0}
          .time_range()
          .first.unix_seconds();
  std::uniform_int_distribution<std::int64_t> added(year_ago, year_ago + 360 * 86400);
  std::vector<std::int64_t> members = ids;
  std::shuffle(members.begin(), members.end(), rng);
  must(db.with_conn([&](lib::store::Connection& c) {
    return c.transaction([&](lib::store::Connection& tx) -> std::expected<void, lib::error::Error> {
      for (int i = 0; i < shape.vboard_pins; ++i) {
        const lib::store::Statement insert =
            lib::store::insert_into(s::vboard_pins)
                .values({s::vboard_pins.id.set(members[static_cast<std::size_t>(i)]),
                         s::vboard_pins.board_id.set(std::int64_t{0}),
                         s::vboard_pins.added_at.set(at_second(added(rng)))});
        if (auto r = tx.execute(insert); !r) return std::unexpected(r.error());
      }
      return {};
    });
  }),
       "vboard");

  for (int i = 1; i <= shape.boards; ++i) {
    must(db.update_board_pin_count(LibraryFixture::kBoardBase + i), "pin count");
    must(db.update_board_covers(LibraryFixture::kBoardBase + i), "covers");
  }
  must(db.enable_triggers(), "triggers");
}

}  // namespace detail

// The cached fixture of this shape, generated first when it is missing.
inline LibraryFixture library_fixture(const LibraryShape& shape) {
  LibraryFixture fx;
  fx.shape = shape;
  const auto dir = detail::fixture_dir();
  std::filesystem::create_directories(dir);
  // The pin count names the usual shapes; any other field that differs joins the name, so that
  // two shapes never share a cached file.
  const LibraryShape usual{.pins = shape.pins};
  const std::string rest =
      shape == usual ? std::string()
                     : fmt::format("-b{}-bb{}-vb{}-t{}-m{}", shape.boards, shape.big_board_pins,
                                   shape.vboard_pins, shape.tags, shape.month_pins);
  fx.file = dir / fmt::format("library-v{}-{}{}.db", LibraryFixture::kVersion, shape.pins, rest);
  if (!std::filesystem::exists(fx.file)) {
    const auto temp = dir / fmt::format("building-{}-{}.db", shape.pins, ::getpid());
    std::filesystem::remove(temp);
    fmt::print(stderr, "Building the {}-pin library fixture in {} ...\n", shape.pins,
               fx.file.string());
    detail::generate(shape, temp);  // the handle is closed (and its log checkpointed) here
    std::filesystem::rename(temp, fx.file);
  }
  return fx;
}

// A data folder of an imported library of this shape, made afresh at `dir`: a copy of the
// fixture as its main database and the first-import marker. The account key of the account
// holder goes to a config folder beside it.
inline std::filesystem::path imported_data_folder_at(const std::filesystem::path& dir,
                                                     const LibraryShape& shape) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "database");
  const LibraryFixture fx = library_fixture(shape);
  // The cached file is closed and checkpointed: a copy of it is the whole database.
  std::filesystem::copy_file(fx.file, lib::config::main_db_path(dir));
  std::ofstream(dir / lib::config::kSyncedMarker) << "synced";
  ::setenv("XDG_CONFIG_HOME", (dir.parent_path() / "core-config").c_str(), 1);
  return dir;
}

// The same under the fixtures folder as `name`.
inline std::filesystem::path imported_data_folder(const std::string& name,
                                                  const LibraryShape& shape) {
  return imported_data_folder_at(detail::fixture_dir() / name, shape);
}

}  // namespace tuvel_bench
