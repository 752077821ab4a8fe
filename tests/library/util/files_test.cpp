/*
 * Checks the file helpers on real folders, each test in a temporary one of its own. Setup and
 * inspection go through small helpers built on the standard library, so the results do not rest on
 * the functions being tested. The cases go from creating, listing and naming paths through copying
 * and moving to atomic replacement, and the last test forks a writer process to tell temporary
 * files still held open from those left behind.
 */
#include "library/util/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "library/store/temp_dir.h"
#include "library/util/pending_file.h"

namespace tuvel_library::util {
namespace {

namespace fs = std::filesystem;

// Creates the parents and replaces an existing file; an empty text leaves an empty file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing file reads as empty, so comparing with a non-empty text also proves that the file is
// there.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Works on the path text alone, so a symbolic link in a path is compared as written and not
// resolved.
std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Files, EnsureDirExistsCreatesOnlyTheParents) {
  testing::TempDir dir;
  ASSERT_TRUE(ensure_dir_exists(dir / "a/b/c.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "a/b"));
  EXPECT_FALSE(fs::exists(dir / "a/b/c.txt"));
  write(dir / "f", "x");
  // A path that already exists and an empty path both succeed. Below, "f" is a regular file, so it
  // cannot become the parent folder of "f/sub/x.txt".
  EXPECT_TRUE(ensure_dir_exists(dir / "f"));
  EXPECT_TRUE(ensure_dir_exists(""));
  auto blocked = ensure_dir_exists(dir / "f/sub/x.txt");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), error::Kind::IoError);
  EXPECT_EQ(blocked.error().text(), "IO Error");
}

TEST(Files, ReadDirWalksFoldersAsAsked) {
  testing::TempDir dir;
  write(dir / "x.jpg", "1");
  write(dir / "s/y.png", "2");
  write(dir / "s/t/z.gif", "3");
  // The recursive walk returns files only, while the flat listing below returns the folder "s" as
  // an entry. A plain file or a missing path gives an empty list, not an error.
  EXPECT_EQ(relative(read_dir(dir.path(), true).value(), dir.path()),
            (std::vector<std::string>{"s/t/z.gif", "s/y.png", "x.jpg"}));
  EXPECT_EQ(relative(read_dir(dir.path(), false).value(), dir.path()),
            (std::vector<std::string>{"s", "x.jpg"}));
  EXPECT_TRUE(read_dir(dir / "x.jpg", true).value().empty());
  EXPECT_TRUE(read_dir(dir / "missing", true).value().empty());

  // A link back to an outer folder is not walked again.
  fs::create_directory_symlink(dir.path(), dir / "s/loop");
  EXPECT_EQ(relative(read_dir(dir.path(), true).value(), dir.path()),
            (std::vector<std::string>{"s/t/z.gif", "s/y.png", "x.jpg"}));
}

TEST(Files, UniqueFilePathCountsUpFromTheStem) {
  testing::TempDir dir;
  EXPECT_EQ(unique_file_path(dir.path(), "photo.jpg"), dir / "photo.jpg");
  write(dir / "photo.jpg", "");
  write(dir / "photo_1.jpg", "");
  EXPECT_EQ(unique_file_path(dir.path(), "photo.jpg"), dir / "photo_2.jpg");
  write(dir / "README", "");
  EXPECT_EQ(unique_file_path(dir.path(), "README"), dir / "README_1");
  write(dir / "archive.tar.gz", "");
  // Only the last extension counts: the stem is "archive.tar", so the number goes before ".gz". A
  // leading dot starts no extension, so ".hidden" gets its number at the end.
  EXPECT_EQ(unique_file_path(dir.path(), "archive.tar.gz"), dir / "archive.tar_1.gz");
  write(dir / ".hidden", "");
  EXPECT_EQ(unique_file_path(dir.path(), ".hidden"), dir / ".hidden_1");
}

TEST(Files, CopyAndMoveReplaceAndCreateFolders) {
  testing::TempDir dir;
  write(dir / "a.txt", "new");
  write(dir / "b.txt", "old");
  // The qualifier is needed: the arguments are std::filesystem paths, so an unqualified call would
  // also find std::filesystem::copy_file.
  ASSERT_TRUE(util::copy_file(dir / "a.txt", dir / "b.txt"));
  EXPECT_EQ(read(dir / "b.txt"), "new");
  ASSERT_TRUE(util::copy_file(dir / "a.txt", dir / "deep/er/c.txt"));
  EXPECT_EQ(read(dir / "deep/er/c.txt"), "new");

  write(dir / "m.txt", "moved");
  ASSERT_TRUE(move_file(dir / "m.txt", dir / "b.txt"));
  EXPECT_EQ(read(dir / "b.txt"), "moved");
  EXPECT_FALSE(fs::exists(dir / "m.txt"));
  ASSERT_TRUE(move_file(dir / "b.txt", dir / "new/folder/b.txt"));
  EXPECT_EQ(read(dir / "new/folder/b.txt"), "moved");

  auto missing = move_file(dir / "nothing", dir / "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), error::Kind::IoError);
  EXPECT_FALSE(util::copy_file(dir / "nothing", dir / "x"));
}

TEST(Files, ReadFastReadsTheWholeFile) {
  testing::TempDir dir;
  const std::string text(100'000, 'q');
  write(dir / "f.bin", text);
  const auto bytes = read_fast(dir / "f.bin").value();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  write(dir / "empty", "");
  EXPECT_TRUE(read_fast(dir / "empty").value().empty());
  auto missing = read_fast(dir / "nope");
  ASSERT_FALSE(missing);
  // The error compares directly with a std::errc value, unlike the errors of the helpers above,
  // which are checked by kind.
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(Files, WriteFileAtomicallyReplacesAndLeavesNothingElse) {
  testing::TempDir dir;
  const fs::path target = dir / "sub" / "master.jpg";
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  ASSERT_TRUE(write_file_atomically(target, bytes("first")));
  EXPECT_EQ(read(target), "first");
  {
    // A pending file of the same destination in this process takes a name of its own.
    auto pending = PendingFile::create(target);
    ASSERT_TRUE(pending);
    ASSERT_TRUE(write_file_atomically(target, bytes("second")));
  }
  EXPECT_EQ(read(target), "second");
  // The pending file was never committed and went away with its scope, so it must neither leave
  // its temporary file behind nor disturb the target.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "sub")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"master.jpg"});

  write(dir / "plain", "x");
  auto blocked = write_file_atomically(dir / "plain" / "master.jpg", bytes("third"));
  ASSERT_FALSE(blocked);
  // The parent is a regular file, so the write fails at the first step, before there is a file to
  // put bytes in.
  EXPECT_EQ(blocked.error().step, WriteFailure::Step::Create);
  EXPECT_TRUE(blocked.error().error);
}

// A temporary file is abandoned when no writer holds it open, whatever pid its name gives: a
// writer killed and not yet reaped (a zombie still answers for its pid), or a pid that another
// process has since. Files that writers hold, in this process or another, stay.
TEST(Files, AbandonedTemporaryFilesAreThoseNoWriterHolds) {
  testing::TempDir dir;
  const fs::path folder = dir / "out";
  // The child sends one byte through this pipe once its temporary file exists, so the parent does
  // not look at the folder too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto pending = PendingFile::create(folder / "p.jpg");
    // _exit skips destructors and exit handlers, which in the forked child would otherwise act on
    // the test's own state, such as its temporary folder.
    if (!pending || ::write(ready[1], "1", 1) != 1) ::_exit(1);
    while (true) ::pause();
  }
  // Ended and reaped whatever the test's outcome.
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{writer};
  ::close(ready[1]);
  char byte = 0;
  // The parent has closed its own write end, so if the child dies early this read returns 0
  // instead of blocking forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer made its file";
  ::close(ready[0]);
  // Listed before the test makes a pending file of its own, so the single name is the child's.
  const std::vector<std::string> writers = names_in(folder);
  ASSERT_EQ(writers.size(), 1u);
  auto mine = PendingFile::create(folder / "q.jpg");
  ASSERT_TRUE(mine);
  const std::string own = mine->temporary().filename().string();
  // Named after live processes, held by none.
  for (const pid_t pid : {::getppid(), writer}) {
    // The stream is closed at the end of this statement, so nobody holds the file although the
    // process in its name is alive.
    write(folder / (".p.jpg." + std::to_string(pid) + "-99.part"), "left");
  }

  remove_abandoned_files(folder);
  std::vector<std::string> held = {writers[0], own};
  std::sort(held.begin(), held.end());
  EXPECT_EQ(names_in(folder), held);

  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  siginfo_t info{};
  // WNOWAIT waits for the child's end but leaves it unreaped, so its pid still answers the signal
  // 0 check while its open files are closed.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(::kill(writer, 0), 0) << "the writer is a zombie";
  remove_abandoned_files(folder);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{own});

  // The test's own file survived both sweeps, so commit can still turn it into q.jpg.
  ASSERT_TRUE(mine->commit());
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"q.jpg"});
}

}  // namespace
}  // namespace tuvel_library::util
