/*
 * Checks how the key file behind `DataProtector` comes into being: when two handles need it at
 * once, and when the file on disk is damaged. The key is made on the first `protect` in a folder
 * that has none, so both tests drive that call and then look at the folder's contents. What one
 * handle seals, another handle on the same folder must be able to open. The damaged case leaves
 * its evidence in files, since the work happens in a child process.
 */
#include "library/store/data_protector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"
#include "library/store/temp_dir.h"

namespace tuvel_library::store {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no fixed order. "account.key" is a prefix of the name
// given to a damaged key, so it comes first and callers can index the result.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Two threads (two handles on one key folder, as two database handles have) storing the account
// at the same first use: each must read back what it stored.
TEST(DataProtector, ThreadsThatMakeTheKeyTogetherShareOne) {
  testing::TempDir dir;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    // A new folder each round means the key has to be made again, giving the race another chance
    // to show.
    const fs::path key_dir = dir / ("r" + std::to_string(round));
    const DataProtector first(key_dir), second(key_dir);
    std::atomic<int> ready{0};
    std::string sealed[2];
    bool stored[2] = {false, false};
    auto store = [&](int i, const DataProtector& p) {
      ready.fetch_add(1);
      // Spinning until both threads have arrived lets them leave together, so that their first
      // `protect` calls overlap; a thread started late would otherwise find the key already made.
      while (ready.load() < 2) {
      }
      auto r = p.protect("record " + std::to_string(i));
      stored[i] = r.has_value();
      if (r) sealed[i] = *r;
    };
    std::thread a(store, 0, std::cref(first));
    std::thread b(store, 1, std::cref(second));
    // `stored` and `sealed` are plain arrays; the joins make the threads' writes visible here.
    a.join();
    b.join();
    ASSERT_TRUE(stored[0] && stored[1]) << "round " << round;
    // Each handle opens the other's text, which fails if the two ended up with different keys. The
    // folder listing then shows that no temporary file stayed behind.
    ASSERT_EQ(first.unprotect(sealed[1]), "record 1") << "round " << round;
    ASSERT_EQ(second.unprotect(sealed[0]), "record 0") << "round " << round;
    ASSERT_EQ(names_in(key_dir), std::vector<std::string>{"account.key"}) << "round " << round;
  }
}

// Reading the log needs the process's one logger, so this runs in a child process.
TEST(DataProtector, ADamagedKeyIsSetAsideAndReplaced) {
  testing::TempDir dir;
  const fs::path key = dir / "config" / "account.key";
  const fs::path log = dir / "protector.log";
  fs::create_directories(key.parent_path());
  std::ofstream(key) << "short";
  // Exit code 2 means the logger did not start, 3 that the record did not come back. `_Exit` ends
  // the whole child from within the spawned thread, whose name "main" is what the log check below
  // filters on.
  EXPECT_EXIT(
      {
        if (!tuvel_base::log::init({.file = log, .root = tuvel_base::log::Level::Info})) {
          std::_Exit(2);
        }
        tuvel_base::spawn_thread("main", [&] {
          const DataProtector p(key.parent_path());
          auto sealed = p.protect("record");
          std::_Exit(sealed && p.unprotect(*sealed) == "record" ? 0 : 3);
        }).join();
      },
      ::testing::ExitedWithCode(0), "");

  const std::vector<std::string> names = names_in(key.parent_path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "account.key");
  ASSERT_TRUE(names[1].starts_with("account.key.damaged-")) << names[1];
  const fs::path aside = key.parent_path() / names[1];
  EXPECT_EQ(tuvel_test::read_file(aside), "short");
  // The five bytes of "short" have given way to a full key of 32 bytes, readable and writable by
  // its owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_EQ(tuvel_test::log_messages(tuvel_test::read_file(log), "WARN", "tuvel_library::database",
                                     "main"),
            std::vector<std::string>{"The account key " + key.string() +
                                     " is damaged; moved it to " + aside.string() +
                                     " and making a new one"});
}

}  // namespace
}  // namespace tuvel_library::store
