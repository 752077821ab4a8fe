// The real tuvel-core killed with SIGKILL at random moments of each long operation, then started
// again: the operation completes (by itself, or sent once more as a user would) or is cleanly
// absent, and the library is whole: every database passes its integrity check, every pin has its
// whole master, no pin or task is there twice, no temporary file is left and the counts are right.
//
// Each operation runs once unkilled to measure how long it takes; each later round kills the core
// at a moment drawn from that span. TUVEL_CRASH_ROUNDS (killed rounds per operation) and
// TUVEL_CRASH_SEED run more by hand; the seed and the span are printed with every failure. The
// span measured differs from run to run, and the moments with it: TUVEL_CRASH_SPAN_MS draws them
// from the span given instead, so that a seed run again kills at the moments it printed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/json/write.h"
#include "blackbox/core_session.h"
#include "fakes/child_process.h"

namespace {

using tuvel_test::CoreSession;
using tuvel_test::query_main_db;
using tuvel_test::TempDir;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPictures = 24;
constexpr int kMergedPins = 300;  // on each of the three merged boards
constexpr int kIndexedPins = 3000;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0' ? fallback : std::atoi(v);
}

// A run by hand moves 10,000 pins; CI's few rounds move fewer, to keep its share of the time small.
int moved_pins() { return std::getenv("TUVEL_CRASH_ROUNDS") ? 10'000 : 2'000; }

// ---- The library's folders and files as the checks see them.

std::string sql_text(const fs::path& db_file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out = "(none)";
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    out = "(cannot open)";
  } else {
    sqlite3_busy_timeout(db, 10'000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      out = std::string("(error) ") + sqlite3_errmsg(db);
    } else if (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out = text == nullptr ? "(null)" : reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(it->path());
  }
  return out;
}

bool is_database_file(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.ends_with(".db") || name.ends_with(".db-wal") || name.ends_with(".db-shm") ||
         name.ends_with(".db-journal");
}

// A file some writer left half-made: hidden names (".x.part", ".x.link") outside the databases.
bool is_temporary(const fs::path& file) {
  const std::string name = file.filename().string();
  return name.starts_with(".") || name.ends_with(".part") || name.ends_with(".tmp");
}

fs::path masters_of(const fs::path& dir) { return dir / "data" / "nuvolk" / "masters"; }
fs::path moved_masters_of(const fs::path& dir) { return dir / "moved" / "nuvolk" / "masters"; }
fs::path pictures_of(const fs::path& dir) { return dir / "pictures"; }
fs::path export_of(const fs::path& dir) { return dir / "export"; }

// The highest generation's index database, none when there is none.
std::optional<fs::path> index_db(const fs::path& dir) {
  std::optional<fs::path> best;
  int best_id = 0;
  for (const fs::path& file : files_below(dir / "data")) {
    if (file.filename() != "index.db") continue;
    const int id = std::atoi(file.parent_path().filename().c_str());
    if (id > best_id) best = file, best_id = id;
  }
  return best;
}

bool has_rebuild_marker(const fs::path& dir) {
  for (const fs::path& file : files_below(dir / "data")) {
    if (file.filename() == "rebuild") return true;
  }
  return false;
}

std::string count(const fs::path& dir, const std::string& where) {
  return query_main_db(dir / "data", "SELECT COUNT(*) FROM " + where);
}

// Tasks of a job type still to run (or running, or failed).
std::string tasks_of(const fs::path& dir, const std::string& type) {
  return count(dir, "tasks WHERE data LIKE '%\"type\":\"" + type + "\"%'");
}

// ---- Building libraries.

void seed(const fs::path& dir) {
  tuvel_test::ChildCommand command{.program = TUVEL_SEED_LIBRARY_BIN,
                                   .args = {(dir / "data").string()},
                                   .env = tuvel_test::clean_env({})};
  const auto seeded = tuvel_test::run_child(command);
  ASSERT_EQ(seeded.status, 0) << seeded.err;
}

// A picture of 320 by 240 pixels whose colours differ with `i`, large enough to take a while to
// copy and to scale.
std::string picture(int i) {
  std::string out = "P6\n320 240\n255\n";
  for (int p = 0; p < 320 * 240; ++p) {
    out += static_cast<char>(i * 9);
    out += static_cast<char>(p % 251);
    out += static_cast<char>((p / 320) % 256);
  }
  return out;
}

void write_pictures(const fs::path& folder) {
  fs::create_directories(folder);
  for (int i = 0; i < kPictures; ++i) {
    std::ofstream(folder / ("p" + std::to_string(i) + ".ppm"), std::ios::binary) << picture(i);
  }
}

// `count` pins with ids from `first` on the board, their text naming them: local pins, each
// naming its own file, with every media job done (a pin without its file, or one still to fetch,
// would give the core thousands of jobs that have nothing to do with the operation).
void add_pins(const fs::path& dir, std::int64_t board, int first, int n) {
  tuvel_test::exec_main_db(
      dir / "data",
      "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
          " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(first + n - 1) +
          ") INSERT INTO pins (id, board_id, media_type, file_name, file_length, img_type, "
          "img_width, img_height, raw_text, file_url, status) SELECT i, " +
          std::to_string(board) +
          ", 0, 'p' || i || '.jpg', 1, 'image/jpeg', 10, 10, "
          "'harbour pin ' || i, '" +
          (dir / "pictures").string() + "/p' || i || '.jpg', 31 FROM n");
}

void add_board(const fs::path& dir, std::int64_t id, int pins) {
  tuvel_test::exec_main_db(dir / "data",
                           "INSERT INTO boards (id, title, title_pinyin, covers, pin_count) "
                           "VALUES (" +
                               std::to_string(id) + ", 'b" + std::to_string(id) + "', 'b', '', " +
                               std::to_string(pins) + ")");
}

std::string create_pin_message(const std::vector<fs::path>& files) {
  std::string paths;
  for (const fs::path& f : files) {
    if (!paths.empty()) paths += ',';
    paths += R"({"path":")" + f.string() + R"(","board_id":null})";
  }
  return R"({"ns":"action","method":"create_pin","params":{"id":4,"recursive":false,)"
         R"("create_board_in":null,"paths":[)" +
         paths + "]}}";
}

// The ids of the pins `where` picks, as a JSON list's members.
std::string pin_ids(const fs::path& dir, const std::string& where = "") {
  std::string ids = query_main_db(dir / "data",
                                  "SELECT group_concat('\"' || id || '\"', ',') FROM "
                                  "(SELECT id FROM pins " +
                                      where + " ORDER BY id)");
  return ids == "(null)" ? "" : ids;
}

// A library with the pictures imported through the core and their thumbnails made: built once,
// copied for every round of the operations that start from it.
const fs::path& imported_library() {
  static TempDir dir;
  static const bool made = [] {
    seed(dir.path());
    write_pictures(pictures_of(dir.path()));
    CoreSession core(dir.path());
    core.start_signed_out();
    std::vector<fs::path> files;
    for (int i = 0; i < kPictures; ++i) {
      files.push_back(pictures_of(dir.path()) / ("p" + std::to_string(i) + ".ppm"));
    }
    core.send(create_pin_message(files));
    const auto end = Clock::now() + std::chrono::minutes(3);
    while (Clock::now() < end &&
           count(dir.path(), "pins WHERE status & 4 != 0") != std::to_string(kPictures)) {
      (void)core.front().read_line(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(core.finish(), 0);
    return count(dir.path(), "pins WHERE status & 4 != 0") == std::to_string(kPictures);
  }();
  EXPECT_TRUE(made) << "the pictures were not imported";
  return dir.path();
}

void copy_library(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // The pins name their source files by path: the copy's pins name the copy's pictures.
  tuvel_test::exec_main_db(to / "data", "UPDATE pins SET file_url = replace(file_url, '" +
                                            from.string() + "', '" + to.string() + "')");
}

// ---- The invariants every operation keeps.

void expect_whole_library(const fs::path& dir, const fs::path& masters) {
  for (const fs::path& file : files_below(dir)) {
    if (file.filename().string().ends_with(".db")) {
      EXPECT_EQ(sql_text(file, "PRAGMA integrity_check"), "ok") << file;
    } else if (!is_database_file(file)) {
      EXPECT_FALSE(is_temporary(file)) << "left behind: " << file;
    }
  }
  EXPECT_EQ(query_main_db(dir / "data",
                          "SELECT group_concat(key || ' ' || data, '; ') FROM (SELECT key, data "
                          "FROM tasks GROUP BY key HAVING COUNT(*) > 1)"),
            "(null)")
      << "tasks stored twice";
  EXPECT_EQ(count(dir,
                  "(SELECT file_url FROM pins WHERE file_url IS NOT NULL GROUP BY file_url "
                  "HAVING COUNT(*) > 1)"),
            "0");
  EXPECT_EQ(count(dir,
                  "boards b WHERE pin_count != (SELECT COUNT(*) FROM pins WHERE board_id = "
                  "b.id)"),
            "0");
  // Every pin kept in the library has its whole master, and every master has its pin.
  std::map<std::string, std::uintmax_t> stored;
  for (const fs::path& file : files_below(masters)) {
    stored[file.filename().string()] = fs::file_size(file);
  }
  const std::string kept =
      query_main_db(dir / "data",
                    "SELECT group_concat(file_name || '=' || file_length, '|') FROM pins WHERE "
                    "file_location = 1");
  std::set<std::string> named;
  if (kept != "(null)") {
    std::size_t at = 0;
    while (at <= kept.size()) {
      const std::size_t bar = std::min(kept.find('|', at), kept.size());
      const std::string entry = kept.substr(at, bar - at);
      const std::size_t eq = entry.rfind('=');
      const std::string name = entry.substr(0, eq);
      named.insert(name);
      ASSERT_TRUE(stored.contains(name)) << "no master for " << name;
      EXPECT_EQ(std::to_string(stored[name]), entry.substr(eq + 1)) << "partial master " << name;
      at = bar + 1;
    }
  }
  for (const auto& [name, size] : stored) {
    EXPECT_TRUE(named.contains(name)) << "a master without its pin: " << name;
  }
}

// Reads the core's lines (so it never blocks on a full pipe) until `until` holds or the time is up.
bool drain_until(CoreSession& core, const std::function<bool()>& until, Clock::duration limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (until()) return true;
    (void)core.front().read_line(std::chrono::milliseconds(50));
  }
  return until();
}

constexpr auto kPatience = std::chrono::minutes(4);

// ---- The operations.

struct Operation {
  const char* name;
  // Prepares `dir` (the data folder and any files).
  std::function<void(const fs::path& dir)> setup;
  // Starts the operation in the running core; none: it starts with the core.
  std::function<void(CoreSession&, const fs::path& dir)> start;
  // The job types whose stored tasks carry the operation on after a restart.
  std::vector<std::string> task_types;
  // The operation has completed.
  std::function<bool(const fs::path& dir)> done;
  // After a restart, once the stored tasks have run: what the user sends to finish it.
  std::function<void(CoreSession&, const fs::path& dir)> finish;
  // What it leaves once complete, beyond the library's own invariants.
  std::function<void(const fs::path& dir)> check;
  // Where the library's masters are once it is complete.
  fs::path (*masters)(const fs::path& dir) = masters_of;
};

void PrintTo(const Operation& op, std::ostream* out) { *out << op.name; }

std::vector<fs::path> pictures_without_pin(const fs::path& dir) {
  std::vector<fs::path> out;
  for (int i = 0; i < kPictures; ++i) {
    const fs::path file = pictures_of(dir) / ("p" + std::to_string(i) + ".ppm");
    if (count(dir, "pins WHERE file_url = '" + file.string() + "'") == "0") out.push_back(file);
  }
  return out;
}

std::vector<Operation> operations() {
  std::vector<Operation> ops;
  ops.push_back(Operation{
      .name = "folder import",
      .setup =
          [](const fs::path& dir) {
            seed(dir);
            write_pictures(pictures_of(dir));
          },
      .start =
          [](CoreSession& core, const fs::path& dir) {
            core.send(create_pin_message(pictures_without_pin(dir)));
          },
      .task_types = {"create_pin"},
      .done =
          [](const fs::path& dir) {
            return count(dir, "pins") == std::to_string(kPictures) &&
                   tasks_of(dir, "create_pin") == "0";
          },
      .finish =
          [](CoreSession& core, const fs::path& dir) {
            const auto left = pictures_without_pin(dir);
            if (!left.empty()) core.send(create_pin_message(left));
          },
      .check =
          [](const fs::path& dir) {
            // Each picture once, whole.
            for (int i = 0; i < kPictures; ++i) {
              const fs::path file = pictures_of(dir) / ("p" + std::to_string(i) + ".ppm");
              EXPECT_EQ(
                  count(dir, "pins WHERE file_url = '" + file.string() +
                                 "' AND file_length = " + std::to_string(fs::file_size(file))),
                  "1")
                  << file;
            }
          },
  });
  ops.push_back(Operation{
      .name = "export",
      .setup = [](const fs::path& dir) { copy_library(imported_library(), dir); },
      .start =
          [](CoreSession& core, const fs::path& dir) {
            core.send(R"({"ns":"action","method":"export_pin","params":{"id":5,"pin_ids":[)" +
                      pin_ids(dir) + R"(],"path":")" + export_of(dir).string() + R"("}})");
          },
      .task_types = {"export_pins"},
      .done =
          [](const fs::path& dir) {
            if (tasks_of(dir, "export_pins") != "0") return false;
            std::size_t whole = 0;
            for (const fs::path& f : files_below(export_of(dir))) {
              whole += !is_temporary(f) && fs::file_size(f) > 200 * 1024 ? 1 : 0;
            }
            return whole == kPictures;
          },
      .finish =
          [](CoreSession& core, const fs::path& dir) {
            core.send(R"({"ns":"action","method":"export_pin","params":{"id":5,"pin_ids":[)" +
                      pin_ids(dir) + R"(],"path":")" + export_of(dir).string() + R"("}})");
          },
      .check =
          [](const fs::path& dir) {
            // Each picture once, whole, under its pin's name.
            std::set<std::string> names;
            for (const fs::path& f : files_below(export_of(dir))) {
              names.insert(f.filename().string());
              EXPECT_EQ(count(dir, "pins WHERE file_name = '" + f.filename().string() +
                                       "' AND file_length = " + std::to_string(fs::file_size(f))),
                        "1")
                  << f;
            }
            EXPECT_EQ(names.size(), std::size_t{kPictures});
          },
  });
  ops.push_back(Operation{
      .name = "thumbnail batch",
      .setup =
          [](const fs::path& dir) {
            copy_library(imported_library(), dir);
            tuvel_test::exec_main_db(dir / "data", "UPDATE pins SET status = status & ~4");
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open((dir / "data" / "database" / "thumbs.db").c_str(), &db),
                      SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, "DELETE FROM thumbs", nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
          },
      .start =
          [](CoreSession& core, const fs::path& dir) {
            core.send(R"({"ns":"action","method":"refresh_thumbs","params":{"id":6,"pin_ids":[)" +
                      pin_ids(dir) + "]}}");
          },
      .task_types = {"make_thumbnail"},
      .done =
          [](const fs::path& dir) {
            return count(dir, "pins WHERE status & 4 != 0") == std::to_string(kPictures) &&
                   tasks_of(dir, "make_thumbnail") == "0";
          },
      .finish =
          [](CoreSession& core, const fs::path& dir) {
            core.send(R"({"ns":"action","method":"refresh_thumbs","params":{"id":6,"pin_ids":[)" +
                      pin_ids(dir) + "]}}");
          },
      .check =
          [](const fs::path& dir) {
            EXPECT_EQ(sql_text(dir / "data" / "database" / "thumbs.db",
                               "SELECT COUNT(*) FROM thumbs WHERE length > 0 AND "
                               "length(data) = length"),
                      std::to_string(kPictures));
          },
  });
  const auto merge = [](CoreSession& core, const fs::path& dir) {
    std::string boards;
    for (const char* id : {"71", "72", "73"}) {
      if (count(dir, std::string("boards WHERE id = ") + id) == "1") {
        boards += std::string(boards.empty() ? "" : ",") + '"' + id + '"';
      }
    }
    core.send(R"({"ns":"action","method":"merge_boards","params":{"id":7,"board_ids":[)" + boards +
              R"(],"target_id":"70"}})");
  };
  ops.push_back(Operation{
      .name = "board merge",
      .setup =
          [](const fs::path& dir) {
            seed(dir);
            add_board(dir, 70, 10);
            add_pins(dir, 70, 1, 10);
            for (int b = 0; b < 3; ++b) {
              add_board(dir, 71 + b, kMergedPins);
              add_pins(dir, 71 + b, 1000 * (b + 1), kMergedPins);
            }
          },
      .start = merge,
      .done =
          [](const fs::path& dir) {
            return count(dir, "boards WHERE id IN (71, 72, 73)") == "0" &&
                   count(dir, "pins WHERE board_id = 70") == std::to_string(10 + 3 * kMergedPins);
          },
      .finish = merge,
      .check =
          [](const fs::path& dir) {
            EXPECT_EQ(count(dir, "pins"), std::to_string(10 + 3 * kMergedPins));
            EXPECT_EQ(count(dir, "pins WHERE board_id IS NOT 70"), "0");
          },
  });
  // The pins still on the first board, as the user selects them there.
  const auto move = [](CoreSession& core, const fs::path& dir) {
    core.send(R"({"ns":"action","method":"move_pin","params":{"id":8,"board_id":"78","pin_ids":[)" +
              pin_ids(dir, "WHERE board_id = 77") + "]}}");
  };
  ops.push_back(Operation{
      .name = "bulk pin move",
      .setup =
          [](const fs::path& dir) {
            seed(dir);
            add_board(dir, 77, moved_pins());
            add_board(dir, 78, 0);
            add_pins(dir, 77, 1, moved_pins());
          },
      .start = move,
      .done =
          [](const fs::path& dir) {
            return count(dir, "pins WHERE board_id = 78") == std::to_string(moved_pins());
          },
      .finish = move,
      .check =
          [](const fs::path& dir) { EXPECT_EQ(count(dir, "pins"), std::to_string(moved_pins())); },
  });
  ops.push_back(Operation{
      .name = "index rebuild",
      .setup =
          [](const fs::path& dir) {
            seed(dir);
            add_board(dir, 77, kIndexedPins);
            add_pins(dir, 77, 1, kIndexedPins);
          },
      .start =
          [](CoreSession& core, const fs::path&) {
            core.send(R"({"ns":"action","method":"rebuild_index","params":{"id":9}})");
          },
      .task_types = {"index_rebuild"},
      .done =
          [](const fs::path& dir) {
            const auto db = index_db(dir);
            return db && !has_rebuild_marker(dir) && tasks_of(dir, "index_rebuild") == "0" &&
                   sql_text(*db, "SELECT COUNT(*) FROM docs") == std::to_string(kIndexedPins);
          },
      .finish =
          [](CoreSession& core, const fs::path&) {
            core.send(R"({"ns":"action","method":"rebuild_index","params":{"id":9}})");
          },
      .check =
          [](const fs::path& dir) {
            // One generation, holding every pin.
            std::size_t generations = 0;
            for (const fs::path& f : files_below(dir / "data")) {
              generations += f.filename() == "index.db" ? 1 : 0;
            }
            EXPECT_EQ(generations, 1u);
          },
  });
  ops.push_back(Operation{
      .name = "masters-folder move",
      .setup =
          [](const fs::path& dir) {
            copy_library(imported_library(), dir);
            // The move the preference asks for, stored with its wait over: it starts with the
            // core.
            CoreSession core(dir);
            core.start_signed_out();
            const std::string prefs = R"({"master_dir":")" + (dir / "moved").string() + R"("})";
            core.send(R"({"ns":"client","method":"set_preferences","params":{"prefs":)" +
                      tuvel_base::json::to_text(tuvel_base::json::Value(prefs)) + "}}");
            ASSERT_TRUE(drain_until(
                core, [&] { return tasks_of(dir, "change_master_dir") == "1"; }, kPatience));
            EXPECT_EQ(core.finish(), 0);
            tuvel_test::exec_main_db(dir / "data", "UPDATE tasks SET run_at = created_at");
          },
      .task_types = {"change_master_dir"},
      .done =
          [](const fs::path& dir) {
            return tasks_of(dir, "change_master_dir") == "0" && !fs::exists(masters_of(dir));
          },
      .finish = [](CoreSession&, const fs::path&) {},
      .check =
          [](const fs::path& dir) {
            EXPECT_EQ(files_below(moved_masters_of(dir)).size(), std::size_t{kPictures});
          },
      .masters = moved_masters_of,
  });
  return ops;
}

// ---- The rounds.

// The operation started, the core killed after `kill_after` (none: never), started again and
// the operation finished; then the checks.
void run_round(const Operation& op, std::optional<Clock::duration> kill_after,
               Clock::duration* measured, Clock::duration span = {}) {
  // A finish after a restart may redo most of the operation on a loaded machine.
  const Clock::duration patience = kPatience + 3 * span;
  TempDir dir;
  op.setup(dir.path());
  if (::testing::Test::HasFatalFailure()) return;
  {
    const auto started = Clock::now();
    CoreSession core(dir.path());
    core.start_signed_out();
    const auto begun = op.start ? Clock::now() : started;
    if (op.start) op.start(core, dir.path());
    if (kill_after) {
      drain_until(
          core, [] { return false; }, *kill_after - (Clock::now() - begun));
      core.front().kill();
    } else {
      ASSERT_TRUE(drain_until(
          core, [&] { return op.done(dir.path()); }, kPatience))
          << core.log() << core.stacks();
      if (measured) *measured = Clock::now() - begun;
      EXPECT_EQ(core.finish(), 0) << core.log();
    }
  }
  if (kill_after) {
    CoreSession again(dir.path());
    again.start_signed_out();
    // The stored tasks run first; what they leave undone the user sends again.
    const auto settled = [&] {
      for (const std::string& type : op.task_types) {
        if (count(dir.path(),
                  "tasks WHERE status = 0 AND data LIKE '%\"type\":\"" + type + "\"%'") != "0") {
          return false;
        }
      }
      return true;
    };
    ASSERT_TRUE(drain_until(again, settled, patience)) << again.log() << again.stacks();
    if (!op.done(dir.path())) op.finish(again, dir.path());
    ASSERT_TRUE(drain_until(
        again, [&] { return op.done(dir.path()); }, patience))
        << again.log() << again.stacks();
    EXPECT_EQ(again.finish(), 0) << again.log();
  }
  expect_whole_library(dir.path(), op.masters(dir.path()));
  op.check(dir.path());
}

class Crash : public ::testing::TestWithParam<Operation> {};

TEST_P(Crash, KilledAtRandomMomentsTheOperationCompletesOrIsCleanlyAbsent) {
  const Operation& op = GetParam();
  const int rounds = env_int("TUVEL_CRASH_ROUNDS", 2);
  const unsigned seed = static_cast<unsigned>(
      env_int("TUVEL_CRASH_SEED", static_cast<int>(std::random_device{}() >> 1)));
  SCOPED_TRACE("TUVEL_CRASH_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Clock::duration span{};
  {
    SCOPED_TRACE("unkilled");
    run_round(op, std::nullopt, &span);
  }
  if (HasFatalFailure()) return;
  const long long measured_ms = std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
  // Whole milliseconds, as printed: the moments drawn depend on the span's every unit.
  const int given_ms = env_int("TUVEL_CRASH_SPAN_MS", 0);
  const long long span_ms = given_ms > 0 ? given_ms : measured_ms;
  span = std::chrono::milliseconds(span_ms);
  const long long span_us = span_ms * 1000;
  SCOPED_TRACE("TUVEL_CRASH_SPAN_MS=" + std::to_string(span_ms));
  std::printf("%s: %lld ms unkilled, kills within %lld ms, %d rounds, seed %u\n", op.name,
              measured_ms, span_ms, rounds, seed);
  std::fflush(stdout);
  for (int round = 1; round <= rounds; ++round) {
    const auto at =
        std::chrono::microseconds(std::uniform_int_distribution<long long>(0, span_us)(random));
    SCOPED_TRACE("round " + std::to_string(round) + ", killed after " +
                 std::to_string(at.count() / 1000) + " ms");
    const auto round_began = Clock::now();
    run_round(op, at, nullptr, span);
    // A long run by hand shows where its time goes.
    std::printf("%s: round %d, killed after %lld ms, %lld ms\n", op.name, round,
                static_cast<long long>(at.count() / 1000),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           Clock::now() - round_began)
                                           .count()));
    std::fflush(stdout);
    if (HasFatalFailure()) return;
  }
}

// A user whose import was cut short by a killed core imports the same files again, all of them:
// the pictures imported before are found as duplicates (their pins are not known to any service,
// the core is signed out), the others become pins, and no picture is there twice.
TEST(CrashedImportAgain, ImportingTheSameFilesAgainFinishesTheImportWithEachPictureOnce) {
  TempDir dir;
  seed(dir.path());
  write_pictures(pictures_of(dir.path()));
  std::vector<fs::path> files;
  for (int i = 0; i < kPictures; ++i) {
    files.push_back(pictures_of(dir.path()) / ("p" + std::to_string(i) + ".ppm"));
  }
  const auto pins = [&] { return std::stoi(count(dir.path(), "pins")); };
  {
    CoreSession core(dir.path());
    core.start_signed_out();
    core.send(create_pin_message(files));
    // Killed once a few pictures are pins.
    ASSERT_TRUE(drain_until(core, [&] { return pins() >= 3; }, kPatience)) << core.log();
    core.front().kill();
  }
  const int before = pins();
  std::printf("killed with %d of %d pictures imported\n", before, kPictures);
  CoreSession again(dir.path());
  again.start_signed_out();
  again.send(create_pin_message(files));
  // Every picture has its pin, and no task is left to run or to retry.
  const auto settled = [&] {
    return pictures_without_pin(dir.path()).empty() &&
           count(dir.path(), "tasks WHERE status IN (0, 1, 3)") == "0";
  };
  ASSERT_TRUE(drain_until(again, settled, kPatience)) << again.log() << again.stacks();
  EXPECT_EQ(again.finish(), 0) << again.log();
  for (const fs::path& file : files) {
    EXPECT_EQ(count(dir.path(), "pins WHERE file_url = '" + file.string() + "'"), "1") << file;
  }
  EXPECT_EQ(pins(), kPictures);
  expect_whole_library(dir.path(), masters_of(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(LongOperations, Crash, ::testing::ValuesIn(operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

}  // namespace
