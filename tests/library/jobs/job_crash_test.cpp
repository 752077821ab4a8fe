// Jobs whose change would count twice if run twice, in a process killed (SIGKILL) right after the
// job's commit and before its task was ended: the change and the end of the task commit together,
// so the next start finds nothing to run again. And an import killed before its commit, whose next
// run leaves no file of the killed one behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "fakes/line_child.h"
#include "library/jobs/scheduler.h"
#include "library/media/picture_files.h"
#include "library/store/library_db.h"

namespace tuvel_library::testing {
namespace {

namespace fs = std::filesystem;
namespace job = jobs::job;

class JobKilledAfterCommit : public LibraryDb {
 protected:
  // The helper that runs one stored task; killed_when_done: it dies right after the job.
  std::vector<std::string> child_args(std::int64_t task, bool killed_when_done = false) {
    std::vector<std::string> args = {(dir_ / "database/tuvel.db").string(),
                                     (dir_ / "config").string(), (dir_ / "home").string(),
                                     std::to_string(task)};
    if (killed_when_done) args.emplace_back("--killed-when-done");
    return args;
  }
  // Every stored task run once more, as the next start of the core runs them.
  void run_stored_tasks() {
    for (const auto& row : rows("SELECT id FROM tasks ORDER BY id")) {
      tuvel_test::LineChild again(TUVEL_MASTERS_CHILD_BIN, child_args(std::stoll(row[0])));
      EXPECT_EQ(again.wait(), 0) << again.errors();
    }
  }
  std::size_t master_files() { return master_sizes().size(); }
  // The sizes of the files in the masters folder.
  std::vector<std::uintmax_t> master_sizes() {
    std::vector<std::uintmax_t> sizes;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir_ / "home", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) sizes.push_back(it->file_size());
    }
    return sizes;
  }
};

TEST_F(JobKilledAfterCommit, TheChangeIsAppliedOnce) {
  add_pin(1, std::nullopt);
  exec("UPDATE pins SET tags = 'a|b' WHERE id = 1");
  const fs::path picture = dir_ / "in" / "cat.png";
  fs::create_directories(picture.parent_path());
  tuvel_test::media::write_file(
      picture, tuvel_test::media::png_bytes(tuvel_test::media::test_picture(8, 6)));
  models::CreatePinData import = models::CreatePinData::from_path(picture.string(), std::nullopt);
  import.force = true;  // no duplicate check: that needs the core's file-hash store

  struct Case {
    std::string name;
    jobs::Job job;
    std::string query;  // what the job's change left
    std::string once;   // its value after one run
  };
  const Case cases[] = {
      {"tags_update", jobs::Job{job::TagsUpdate{1, "", "a|b"}},
       "SELECT group_concat(name || '=' || pin_count, ' ') FROM (SELECT * FROM tags ORDER BY name)",
       "a=1 b=1"},
      {"create_pin", jobs::Job{job::CreatePin{import}}, "SELECT COUNT(*) FROM pins", "2"},
  };
  jobs::Scheduler scheduler(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = scheduler.schedule(c.job.priority(1));
    ASSERT_TRUE(id);
    tuvel_test::LineChild killed(TUVEL_MASTERS_CHILD_BIN, child_args(*id, true));
    ASSERT_EQ(killed.wait(), -1) << killed.errors();
    EXPECT_EQ(value(c.query), c.once);
    EXPECT_EQ(value("SELECT COUNT(*) FROM tasks"), "0");
    run_stored_tasks();
    EXPECT_EQ(value(c.query), c.once);
  }
  EXPECT_EQ(master_files(), 1u);
}

// The picture is large (a PNG signature and 64 MiB after it, a sparse file), so its copy into the
// masters folder takes a while; the process is killed while the copy is part-way, before its pin
// is stored. The next run stores the pin from the whole picture, and the part copy, named for an
// id no pin got, is gone.
TEST_F(JobKilledAfterCommit, AnImportKilledWhileCopyingLeavesNoMasterWithoutItsPin) {
  const fs::path picture = dir_ / "in" / "cat.png";
  fs::create_directories(picture.parent_path());
  const auto png = tuvel_test::media::png_bytes(tuvel_test::media::test_picture(8, 6));
  tuvel_test::media::write_file(picture, std::span(png).first(8));
  constexpr std::uintmax_t kLarge = std::uintmax_t{64} << 20;
  fs::resize_file(picture, kLarge);
  models::CreatePinData import = models::CreatePinData::from_path(picture.string(), std::nullopt);
  import.force = true;
  const auto id = jobs::Scheduler(db()).schedule(jobs::Job{job::CreatePin{import}}.priority(1));
  ASSERT_TRUE(id);
  {
    tuvel_test::LineChild killed(TUVEL_MASTERS_CHILD_BIN, child_args(*id));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto part_way = [&] {
      const auto sizes = master_sizes();
      return sizes.size() == 1 && sizes[0] > 0 && sizes[0] < kLarge;
    };
    while (!part_way() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    killed.kill9();
    ASSERT_EQ(master_files(), 1u) << killed.errors();
    ASSERT_LT(master_sizes()[0], kLarge);
  }
  tuvel_test::media::write_file(picture, png);
  run_stored_tasks();
  EXPECT_EQ(value("SELECT COUNT(*) FROM pins"), "1");
  EXPECT_EQ(master_sizes(), std::vector<std::uintmax_t>{png.size()});
}

}  // namespace
}  // namespace tuvel_library::testing
