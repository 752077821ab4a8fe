// The long operations on a disk that fills up or fails: an import, a move of 10,000 pins, a board
// deletion, an index rebuild, thumbnail writes, a move of the masters folder and the change log,
// each against a data folder on a small file system that is full (when the test may mount one),
// in a child process that may make no file grow (a file size limit, which needs no privilege) and
// against SQLite writes and syncs that fail. Each must fail with an error that names the
// cause, leave everything stored before as it was (every database whole and openable), and
// succeed once the disk works again. Each operation is a test of its own, so that they run side by
// side; the move takes 500 pins unless TUVEL_DISK_FAULT_PINS asks for more (10,000 by hand).

#include <gtest/gtest.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json/parse.h"
#include "base/json/write.h"
#include "fakes/failing_vfs.h"
#include "fakes/log_lines.h"
#include "fakes/test_log.h"
#include "library/config/data_dir.h"
#include "library/context/context_builder.h"
#include "library/event_loop/event_bus.h"
#include "library/jobs/task_runner.h"
#include "library/library.h"
#include "library/media/file_hasher/file_hasher.h"
#include "library/media/picture_files.h"
#include "library/media/thumbs/thumb_store.h"
#include "library/search/indexing.h"
#include "library/store/sql_rows.h"
#include "library/store/temp_dir.h"
#include "library/sync/synchronizer.h"
#include "rpc/channel_fixture.h"
#include "rpc/peer.h"

namespace tuvel_library {
namespace {

namespace fs = std::filesystem;
namespace media = tuvel_test::media;
using testing::Rows;
using testing::sql_rows;
using tuvel_test::FailingVfs;
using tuvel_test::VfsFault;

// How a disk that is full is made.
enum class Full {
  kNot,
  // The folder on a small file system, filled.
  kSmallDisk,
  // The operation runs in a child process whose writes past the first byte of any file fail
  // (EFBIG), as a full disk refuses them.
  kSizeLimit,
};

// Where the disk fails.
struct FailurePoint {
  std::string name;
  // The SQLite fault (none: the disk is full).
  std::optional<VfsFault> fault;
  Full full = Full::kNot;
};

// A file system of its own for the data folder, in a mount namespace of this thread, so that
// nothing outside the test sees it and it goes with the process; none when the test may not
// mount one.
bool private_mounts() {
  static const bool ok = [] {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ok;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the file is a SQLite database (its header; a log or a lock file is not).
bool is_database(const fs::directory_entry& entry) {
  if (!entry.is_regular_file()) return false;
  constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::string head(kHeader.size(), '\0');
  std::ifstream in(entry.path(), std::ios::binary);
  return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kHeader;
}

// Every regular file below `root` with its bytes, by path relative to it.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) {
      out[it->path().lexically_relative(root).string()] = file_text(it->path());
    }
  }
  return out;
}

// The pins of the move: few enough in CI, the full count by hand.
std::int64_t moved_pins() {
  const char* v = std::getenv("TUVEL_DISK_FAULT_PINS");
  return v == nullptr || *v == '\0' ? 500 : std::atoll(v);
}

class DiskFaults : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    FailingVfs::install();
    tuvel_test::use_test_log();
    fs::create_directories(data_);
    prefs_masters_ = data_;
  }

  void TearDown() override { start_afresh(); }

  // No fault, no library, no small file system, an empty test folder.
  void start_afresh() {
    FailingVfs::clear();
    close();
    if (full_) ::umount2(full_->c_str(), MNT_DETACH);
    full_.reset();
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    fs::create_directories(data_);
  }

  // Puts the folder on a small file system of its own; false when that cannot be done.
  bool mount_small_disk(const fs::path& folder) {
    if (!private_mounts()) return false;
    fs::create_directories(folder);
    // Room for the stores and the move's log once freed again: 48 MiB, and more for a larger
    // move.
    const std::int64_t mib = 48 + std::max<std::int64_t>(0, moved_pins() - 500) / 128;
    const std::string size = fmt::format("size={}m", mib);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) return false;
    full_ = folder;
    return true;
  }

  // Fills the small file system to the last byte, after emptying every write-ahead log (a log
  // keeps its pages and would take small writes).
  void fill_disk() {
    checkpoint_all();
    std::ofstream out(*full_ / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
    out.close();
    // The last part of a block.
    std::ofstream tail(*full_ / "filler2", std::ios::binary);
    for (int i = 0; i < (1 << 16) && tail.put('x'); ++i) tail.flush();
  }
  void free_disk() {
    fs::remove(*full_ / "filler");
    fs::remove(*full_ / "filler2");
  }

  // The library's stores on the data folder, a core context and a worker context over them, and
  // the library over the core one.
  void open() {
    auto db = store::Database::open(config::main_db_path(data_).string(), true,
                                    {.key_dir = dir_ / "config"});
    ASSERT_TRUE(db) << db.error().text();
    db_.emplace(std::move(*db));
    // A library past its first import: every edit writes the change log.
    ASSERT_TRUE(db_->enable_triggers());
    auto thumbs = thumbs::ThumbStore::open(config::thumb_db_path(data_).string());
    ASSERT_TRUE(thumbs) << thumbs.error().text();
    auto hasher = file_hasher::FileHasher::open(config::hash_db_path(data_).string());
    ASSERT_TRUE(hasher) << hasher.error().text();
    auto indexing = search::Indexing::open(config::index_path(data_));
    ASSERT_TRUE(indexing) << indexing.error().text();
    scheduler_.emplace(*db_);
    synchronizer_.emplace(config::sync_db_path(data_).string(), *db_);
    Preferences preferences(data_);
    preferences.set_master_dir(prefs_masters_);
    config::Config config(*db_, std::move(preferences));
    const auto build = [&](bool worker) {
      return ContextBuilder(worker, config)
          .db(*db_)
          .scheduler(*scheduler_)
          .thumb_store(*thumbs)
          .file_hasher(*hasher)
          .indexing(*indexing)
          .synchronizer(*synchronizer_)
          .event_bus(event_loop::EventBus(peer_.box_clone()))
          .auth(Authenticator(*db_))
          .build();
    };
    worker_.emplace(build(true));
    library_.emplace(data_, build(false), nullptr);
  }

  void close() {
    library_.reset();
    worker_.reset();
    synchronizer_.reset();
    scheduler_.reset();
    db_.reset();
  }

  Library& lib() { return *library_; }
  store::Database& db() { return *db_; }
  Context core() { return library_->get_context(); }

  Rows rows(const std::string& sql) {
    return db_->with_conn([&](store::Connection& c) { return sql_rows(c, sql); });
  }
  std::string value(const std::string& sql) {
    const Rows r = rows(sql);
    return r.size() == 1 && r[0].size() == 1 ? r[0][0] : "(not one value)";
  }
  void exec(const std::string& sql) {
    auto r = db_->with_conn([&](store::Connection& c) { return c.batch(sql); });
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  }

  // Runs the queued and stored tasks, round after round until none is left to run (failed ones
  // in the first round, when asked), each as the task runner does: long ones as a worker process
  // would.
  void pump(bool failed_too, int rounds = 50) {
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::int64_t> ids;
      while (auto id = scheduler_->next_task(std::chrono::nanoseconds(0))) ids.push_back(*id);
      for (const auto& row : rows(failed_too ? "SELECT id FROM tasks WHERE status IN (0, 3)"
                                             : "SELECT id FROM tasks WHERE status = 0")) {
        const std::int64_t id = std::stoll(row[0]);
        if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
      }
      failed_too = false;
      if (ids.empty()) return;
      for (std::int64_t id : ids) {
        auto task = db_->get_task(id);
        const bool is_long = task && *task && (*task)->is_long == 1;
        Context context = is_long ? *worker_ : core();
        jobs::run_task(context, id);
        if (is_long) {
          // A worker process deletes the row of a task it finished.
          auto after = db_->get_task(id);
          if (after && *after && (*after)->status == models::TaskStatus::Init) {
            (void)db_->delete_task(id);
          }
        }
      }
    }
  }

  // Every SQLite database below the data folder (and the masters folders), checked whole.
  void expect_intact(const std::string& where) {
    std::error_code ec;
    int checked = 0;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!is_database(*it)) continue;
      sqlite3* handle = nullptr;
      ASSERT_EQ(sqlite3_open_v2(it->path().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr),
                SQLITE_OK);
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &s, nullptr);
      std::string result = "(no answer)";
      if (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      }
      sqlite3_finalize(s);
      sqlite3_close(handle);
      EXPECT_EQ(result, "ok") << where << ": " << it->path();
      ++checked;
    }
    EXPECT_GE(checked, 4) << where << ": the library, thumbnail, hash and index databases";
  }

  // The temporary files of writes that never completed, anywhere below the test's folder.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.ends_with(".part") || name.ends_with(".link")) out.push_back(it->path().string());
    }
    return out;
  }

  // The text of the failure the operation reported: its returned error, or the reason of a
  // failed task.
  std::string reported(const std::optional<std::string>& returned) {
    if (returned) return *returned;
    std::string out;
    for (const auto& row : rows("SELECT name, message FROM tasks WHERE status = 3")) {
      out += row[0] + ": " + row[1] + "; ";
    }
    return out;
  }

  // The errors logged since `at` (a failed job held in memory, or a step that has no one to
  // answer, leaves only these).
  static std::string errors_logged(std::size_t at) {
    return errors_in(tuvel_test::test_log_text().substr(at));
  }
  static std::string errors_in(const std::string& log) {
    std::string out;
    for (const std::string& record : tuvel_test::log_records(log)) {
      if (record.starts_with("ERROR")) out += record + "; ";
    }
    return out;
  }

  // What a run in a child process reports: the error `start` returned, the errors it logged, and
  // the masters folder it was left with.
  struct ChildRun {
    std::optional<std::string> returned;
    std::string errors;
    fs::path masters;
  };

  // Runs `start` (and the jobs it leaves, when `by_jobs`) in a child process that may write no file
  // past its first byte, then opens the library here again with the masters folder the child
  // ended with, as a core started again would.
  ChildRun run_size_limited(const std::function<std::optional<std::string>()>& start,
                            bool by_jobs) {
    close();
    int log[2];
    int out[2];
    if (::pipe(log) != 0 || ::pipe(out) != 0) {
      ADD_FAILURE() << "no pipe";
      return {};
    }
    // The child's log goes to a pipe, which the limit does not cut short.
    tuvel_test::redirect_test_log(log[1]);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(log[0]);
      ::close(out[0]);
      open();
      if (::testing::Test::HasFatalFailure()) ::_exit(2);
      // As on a filled disk: every write-ahead log emptied first, so that no write finds room.
      checkpoint_all();
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit saved{};
      ::getrlimit(RLIMIT_FSIZE, &saved);
      const rlimit limited{1, saved.rlim_max};
      if (::setrlimit(RLIMIT_FSIZE, &limited) != 0) ::_exit(3);
      std::optional<std::string> returned = start();
      if (!returned && by_jobs) pump(false, 1);
      ::setrlimit(RLIMIT_FSIZE, &saved);
      json::Object result;
      result.emplace_back("returned", returned ? json::Value(*returned) : json::Value(nullptr));
      result.emplace_back("masters", json::Value(lib().get_preferences().master_dir().string()));
      close();
      const std::string text = json::to_text(json::Value(std::move(result)));
      const bool sent =
          ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::_exit(sent ? 0 : 4);
    }
    ::close(log[1]);
    ::close(out[1]);
    const auto read_all = [](int fd) {
      std::string text;
      char buffer[1 << 16];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
      }
      ::close(fd);
      return text;
    };
    ChildRun run;
    const std::string logged = read_all(log[0]);
    const std::string result = read_all(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    tuvel_test::end_test_log_redirect();
    run.errors = errors_in(logged);
    run.masters = prefs_masters_;
    const auto parsed = json::parse(result);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !parsed || !parsed->if_object()) {
      ADD_FAILURE() << "the child ended with " << status << "; its log:\n" << logged;
    } else {
      const json::Object& fields = *parsed->if_object();
      if (const std::string* text = fields.find("returned")->if_string()) run.returned = *text;
      run.masters = *fields.find("masters")->if_string();
    }
    prefs_masters_ = run.masters;
    open();
    return run;
  }

  // Pins stored through their insert values, with a master file each where asked.
  void add_pins(std::int64_t first, std::int64_t count, std::optional<std::int64_t> board,
                const std::string& text) {
    exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
        "INSERT INTO pins (id, board_id, media_type, file_name, file_length, img_type, img_width, "
        "img_height, raw_text, status) SELECT {0} + i, {2}, 0, 'p' || ({0} + i) || '.jpg', 1, "
        "'image/jpeg', 40, 30, '{3} ' || ({0} + i), 31 FROM n;",
        first, count, board ? std::to_string(*board) : "NULL", text));
    exec("DELETE FROM logs");
  }
  std::int64_t add_board(const std::string& title) {
    auto board = db_->create_board(title, std::nullopt, 0, std::nullopt, std::nullopt, std::nullopt,
                                   1, 0, std::nullopt);
    EXPECT_TRUE(board) << board.error().text();
    exec("DELETE FROM logs");
    return board ? board->id : 0;
  }
  void put_masters(const fs::path& root, std::int64_t first, std::int64_t count) {
    for (std::int64_t id = first; id < first + count; ++id) {
      auto pin = db_->get_pin(id);
      ASSERT_TRUE(pin && *pin);
      const fs::path path = root / (*pin)->master_path();
      fs::create_directories(path.parent_path());
      media::write_file(path, jpeg_);
    }
  }
  std::vector<std::int64_t> ids_on(std::optional<std::int64_t> board) {
    std::vector<std::int64_t> out;
    for (const auto& row : rows(board ? "SELECT id FROM pins WHERE board_id = " +
                                            std::to_string(*board) + " ORDER BY id"
                                      : "SELECT id FROM pins WHERE board_id IS NULL ORDER BY id")) {
      out.push_back(std::stoll(row[0]));
    }
    return out;
  }
  void empty_wal_of(const fs::path& file) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close(handle);
  }
  void checkpoint_all() {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(data_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (is_database(*it)) empty_wal_of(it->path());
    }
  }

  testing::TempDir dir_;
  const fs::path data_ = dir_ / "data";
  fs::path prefs_masters_;
  std::optional<fs::path> full_;  // the small file system
  const media::Data jpeg_ = media::jpeg_bytes(media::test_picture(40, 30));
  tuvel_rpc::RawPeer peer_{std::make_shared<tuvel_rpc::testing::CapturedOutput>()};
  std::optional<store::Database> db_;
  std::optional<jobs::Scheduler> scheduler_;
  std::optional<sync::Synchronizer> synchronizer_;
  std::optional<Context> worker_;
  std::optional<Library> library_;
};

// One operation: what the library holds before, the operation (an error it returns, if any),
// and the check of what the library holds after it, `done` or not done at all.
struct Operation {
  std::string name;
  std::string file;  // the database the operation writes
  std::function<void()> seed;
  std::function<std::optional<std::string>()> start;
  std::function<void(bool done)> check;
  // Started again once the disk works when nothing of it is left to run (a failed or waiting task
  // runs again by itself): after an error returned to the caller, who sends it again, or after a
  // failure only logged, which the user's next try (a setting sent again) or the task runner (the
  // change-log job queued when idle) repeats.
  bool start_again = false;
  // The folder given as the masters folder, and the one that is put on a small file system and
  // filled.
  fs::path masters;
  fs::path full;
  // Whether the operation is done by jobs; an edit done in place leaves its follow-up jobs (for
  // thousands of pins, minutes of them) to their own tests.
  bool by_jobs = true;
};

// The operations' names, in the order of the table below.
constexpr std::array kOperations = {"Import",       "PinMove",         "BoardDeletion",
                                    "IndexRebuild", "ThumbnailWrites", "MastersFolderMove",
                                    "ChangeLog"};

TEST_P(DiskFaults, AtEachFailurePointTheOperationFailsWholeAndSucceedsOnceTheDiskWorks) {
  const std::int64_t pins = moved_pins();
  const fs::path picture = dir_ / "in" / "cat.jpg";
  const fs::path old_masters = dir_ / "old";
  const fs::path new_masters = dir_ / "new";
  const fs::path masters_disk = dir_ / "masters";
  std::int64_t board = 0;
  std::int64_t other = 0;
  std::map<std::string, std::string> masters_before;
  const auto master_root = [&] { return lib().master_root(); };
  const auto error_text = [](const auto& result) -> std::optional<std::string> {
    if (result) return std::nullopt;
    return result.error().text();
  };
  const auto search = [&](const std::string& word) {
    auto found = lib().index_search_pins(store::Query::builder().keyword(word).build());
    return found ? found->size() : 0u;
  };

  const std::vector<Operation> operations = {
      {"import", "tuvel.db",
       [&] {
         add_pins(1, 3, std::nullopt, "old");
         fs::create_directories(picture.parent_path());
         media::write_file(picture, media::large_grey_jpeg_bytes(2000, 2000));
         ASSERT_TRUE(
             lib().create_pin(models::CreatePinData::from_path(picture.string(), std::nullopt)));
       },
       [&]() -> std::optional<std::string> { return std::nullopt; },
       [&](bool done) {
         EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), done ? "4" : "3");
         const auto masters = files_below(master_root());
         EXPECT_EQ(masters.size(), done ? 1u : 0u) << "a master only with its pin";
         if (done && masters.size() == 1) {
           EXPECT_EQ(masters.begin()->second, file_text(picture));
         }
       },
       true, masters_disk, masters_disk},
      {"pin move",
       "tuvel.db",
       [&] {
         board = add_board("from");
         other = add_board("to");
         add_pins(1, pins, board, "moved");
       },
       [&]() -> std::optional<std::string> {
         std::vector<std::int64_t> ids(static_cast<std::size_t>(pins));
         for (std::int64_t i = 0; i < pins; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
         auto answers = lib().move_pins(ids, other);
         std::optional<std::string> error;
         for (const auto& a : answers) {
           if (!a) error = a.error().text();
         }
         return error;
       },
       [&](bool done) {
         const auto all = static_cast<std::size_t>(pins);
         EXPECT_EQ(ids_on(board).size(), done ? 0u : all);
         EXPECT_EQ(ids_on(other).size(), done ? all : 0u);
         EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), std::to_string(pins));
       },
       true,
       {},
       {},
       false},
      {"board deletion",
       "tuvel.db",
       [&] {
         board = add_board("gone");
         other = add_board("kept");
         add_pins(1, 500, board, "gone");
         add_pins(1001, 5, other, "kept");
       },
       [&]() -> std::optional<std::string> { return error_text(lib().delete_board(board, false)); },
       [&](bool done) {
         EXPECT_EQ(value("SELECT COUNT(*) FROM boards WHERE id = " + std::to_string(board)),
                   done ? "0" : "1");
         EXPECT_EQ(ids_on(board).size(), done ? 0u : 500u);
         EXPECT_EQ(ids_on(other).size(), 5u);
       },
       true,
       {},
       {},
       false},
      {"index rebuild", "/index/",
       [&] {
         add_pins(1, 300, std::nullopt, "indexed");
         ASSERT_TRUE(core().indexing().rebuild());
         auto pins = db().get_pins(1000, std::nullopt, false);
         ASSERT_TRUE(pins);
         ASSERT_TRUE(core().indexing().index_pins(*pins));
         ASSERT_TRUE(core().indexing().switch_generation());
         exec("UPDATE pins SET raw_text = 'renamed ' || id");
         exec("DELETE FROM logs");
       },
       [&]() -> std::optional<std::string> {
         lib().rebuild_index();
         return std::nullopt;
       },
       [&](bool done) {
         EXPECT_EQ(search("indexed"), done ? 0u : 300u);
         EXPECT_EQ(search("renamed"), done ? 300u : 0u);
       },
       true},
      {"thumbnail writes", "thumbs.db",
       [&] {
         add_pins(1, 3, std::nullopt, "thumbs");
         exec("UPDATE pins SET status = 3");  // SYNC and FETCH: no thumbnail yet
         put_masters(master_root(), 1, 3);
         for (std::int64_t id = 1; id <= 3; ++id) {
           ASSERT_TRUE(core().schedule(jobs::Job{jobs::job::MakeThumbnail{id}}.run()));
         }
       },
       [&]() -> std::optional<std::string> { return std::nullopt; },
       [&](bool done) {
         for (std::int64_t id = 1; id <= 3; ++id) {
           auto thumb = core().thumb_store().read_thumb(id);
           ASSERT_TRUE(thumb) << thumb.error().text();
           const bool flagged =
               value("SELECT status & 4 FROM pins WHERE id = " + std::to_string(id)) == "4";
           EXPECT_TRUE(!flagged || thumb->has_value()) << "pin " << id << ": a flag without data";
           EXPECT_TRUE(flagged || !done) << "pin " << id;
         }
       }},
      {"masters-folder move", "tuvel.db",
       [&] {
         add_pins(1, 20, std::nullopt, "masters");
         put_masters(master_root(), 1, 20);
         masters_before = files_below(master_root());
       },
       [&]() -> std::optional<std::string> {
         json::Value prefs = *json::parse(fmt::format(
             R"({{"master_dir":{}}})", json::to_text(json::Value(new_masters.string()))));
         lib().set_preferences(std::move(prefs));
         return std::nullopt;
       },
       [&](bool done) {
         EXPECT_EQ(files_below(master_root()), masters_before)
             << "every master in the folder in use: " << master_root();
         if (done) {
           EXPECT_EQ(master_root(), new_masters / "nuvolk" / "masters");
         }
       },
       true, old_masters, new_masters},
      {"change log", "tuvel.db",
       [&] {
         add_pins(1, 50, std::nullopt, "logged");
         exec("UPDATE pins SET tags = 'a|b'");
         ASSERT_EQ(value("SELECT COUNT(*) FROM logs"), "50");
       },
       [&]() -> std::optional<std::string> {
         lib().schedule_logs_job();
         return std::nullopt;
       },
       [&](bool done) {
         EXPECT_EQ(value("SELECT COUNT(*) FROM logs"), done ? "0" : "50");
         // The rows' jobs ran: the pins are in the index.
         EXPECT_EQ(search("logged"), done ? 50u : 0u);
       },
       true},
  };
  const std::vector<FailurePoint> points = {
      {"file system full", std::nullopt, Full::kSmallDisk},
      {"file size limit", std::nullopt, Full::kSizeLimit},
      {"write: disk full", VfsFault{.call = VfsFault::Call::Write, .code = SQLITE_FULL}},
      {"write: I/O error, once",
       VfsFault{.call = VfsFault::Call::Write, .code = SQLITE_IOERR_WRITE, .stays = false}},
      {"sync: I/O error", VfsFault{.call = VfsFault::Call::Sync, .code = SQLITE_IOERR_FSYNC}},
  };

  ASSERT_EQ(operations.size(), kOperations.size());
  const Operation& op = operations.at(GetParam());
  for (const FailurePoint& point : points) {
    SCOPED_TRACE(point.name);
    start_afresh();
    if (point.full == Full::kSmallDisk && !mount_small_disk(op.full.empty() ? data_ : op.full)) {
      std::printf("%s: skipped, no file system of its own may be mounted here\n",
                  point.name.c_str());
      continue;
    }
    prefs_masters_ = op.masters.empty() ? data_ : op.masters;
    open();
    op.seed();
    const std::size_t log_at = tuvel_test::test_log_text().size();

    std::optional<std::string> returned;
    std::string child_errors;
    if (point.full == Full::kSizeLimit) {
      ChildRun run = run_size_limited(op.start, op.by_jobs);
      returned = std::move(run.returned);
      child_errors = std::move(run.errors);
    } else if (point.fault) {
      VfsFault fault = *point.fault;
      fault.file = op.file;
      tuvel_test::ScopedVfsFault armed(fault);
      returned = op.start();
      if (!returned && op.by_jobs) pump(false, 1);
      EXPECT_GT(FailingVfs::failures(), 0) << "the fault was met";
    } else {
      fill_disk();
      returned = op.start();
      if (!returned && op.by_jobs) pump(false, 1);
      free_disk();
    }
    const std::string reason = reported(returned) + errors_logged(log_at) + child_errors;
    EXPECT_TRUE(reason.find("disk is full") != std::string::npos ||
                reason.find("disk I/O error") != std::string::npos ||
                reason.find("No space left") != std::string::npos)
        << "reported: " << reason;
    op.check(false);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    expect_intact("after the failure");

    if (op.start_again && (returned || value("SELECT COUNT(*) FROM tasks") == "0")) {
      returned = op.start();
      EXPECT_EQ(returned, std::nullopt);
    }
    if (op.by_jobs) pump(true);
    op.check(true);
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks WHERE status = 3"), "0")
        << value("SELECT group_concat(name || ': ' || message, '; ') FROM tasks");

    // The front end starts the core again with the masters folder it was last told of.
    prefs_masters_ = lib().get_preferences().master_dir();
    close();
    expect_intact("after the retry");
    open();
    op.check(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DiskFaults, ::testing::Range<std::size_t>(0, kOperations.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(kOperations.at(info.param));
                         });

}  // namespace
}  // namespace tuvel_library
