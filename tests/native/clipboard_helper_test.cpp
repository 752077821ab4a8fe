// The real tuvel-native over the file-backed clipboard (and a stand-in xclip): its options,
// outputs and exit statuses, and the exact bytes of the file lists it writes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <optional>

#include "fakes/child_process.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::ChildResult;
using tuvel_test::read_file;
using tuvel_test::TempDir;
using Env = std::vector<std::pair<std::string, std::string>>;

// Names at offset 20, drop point (0, 0), not in a non-client area, UTF-16 names.
const std::string kHead("\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01\0\0\0", 20);

// A file list laid out as the shell lays one out: each name and its zero unit, then one more.
std::string file_list(std::initializer_list<std::u16string_view> names) {
  // Names are appended after the fixed 20-byte head, so the first one starts at the offset the
  // head gives.
  std::string block = kHead;
  // Writes one UTF-16 unit low byte first, whatever the byte order of the machine running the
  // test. For the single name u"/a" the bytes after the head are 2f 00 61 00, then 00 00 from the
  // name's own end and 00 00 from the end of the list.
  auto put = [&](char16_t unit) {
    block += static_cast<char>(unit & 0xff);
    block += static_cast<char>(unit >> 8);
  };
  for (auto name : names) {
    for (char16_t unit : name) put(unit);
    put(0);
  }
  // The closing unit is written even without names, so file_list({}) is the head and one zero unit
  // while file_list({u""}) has two. Both read back as no names, but the byte comparisons in the
  // tests tell them apart.
  put(0);
  return block;
}

// The test's environment without the variables that choose the clipboard, plus `extra`.
Env helper_env(Env extra) {
  Env env = tuvel_test::clean_env();
  // Erasing comes before adding, so a DISPLAY, XDG_RUNTIME_DIR or PATH given in `extra` is the
  // only entry of that name. Without it the desktop session running the tests could decide which
  // clipboard the helper picks.
  std::erase_if(env, [](const auto& entry) {
    return entry.first == "DISPLAY" || entry.first == "XDG_RUNTIME_DIR" || entry.first == "PATH";
  });
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Passes `env` on as it is. The helper sees a clipboard variable only if the caller put one there,
// which is why the tests build theirs with helper_env.
ChildResult run_native(std::vector<std::string> args, Env env, std::string input = {}) {
  return tuvel_test::run_child({.program = TUVEL_NATIVE_BIN,
                                .args = std::move(args),
                                .env = std::move(env),
                                .input = std::move(input)});
}

// Built from kHead at start-up, so it has to stay below it: globals of one source file are
// initialised in the order of their definitions.
const std::string kSeedFileList = file_list({u"/seed/one", u"/seed two"});

// GoogleTest makes a new fixture for each test, so each has its own folder and starts with no
// clipboard file. `dir` must be declared before `clipboard`, whose initial value is computed from
// it.
struct HelperTest : ::testing::Test {
  TempDir dir;
  fs::path clipboard = dir / "clipboard";

  ChildResult run(std::vector<std::string> args, std::string input = {}) const {
    return run_native(std::move(args), helper_env({{"TUVEL_CLIPBOARD_FILE", clipboard.string()}}),
                      std::move(input));
  }
  // The temporary stream replaces the old contents and is closed at the end of the statement, so
  // the whole block is in the file before a helper is started.
  void put(const std::string& block) const { std::ofstream(clipboard, std::ios::binary) << block; }
  // Keeps a missing file apart from an empty one: nullopt means there is no clipboard file at all.
  std::optional<std::string> held() const {
    if (!fs::exists(clipboard)) return std::nullopt;
    return read_file(clipboard);
  }
};

TEST_F(HelperTest, EveryRowOfTheArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> after;  // the clipboard afterwards; none: the seed, untouched
    std::string out = "";
    std::string input = "";
  };
  // Names are separated by three semicolons, matched from the left. "/a;;;;/b" is therefore "/a"
  // and ";/b", six semicolons leave an empty name in the middle, and two are part of a name. A
  // copy beats a read in either order, and the read then prints nothing. Expected text with NULs
  // inside needs its length spelled out, since a plain literal would end at the first one:
  // "/seed/one" and "/seed two" with a NUL each make 20 bytes.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"/a", "copy_files", "-"}, std::nullopt},
      {{"--copy_files"}, std::nullopt},
      {{"--set_folder_icon"}, std::nullopt},
      // An option without its value ends the scan and keeps what came before it.
      {{"--read_files", "--copy_files"}, std::nullopt, "/seed/one\n/seed two\n"},
      {{"--read_files", "--hide_extension"}, std::nullopt, "/seed/one\n/seed two\n"},
      {{"--copy_files", "/a", "--copy_files"}, file_list({u"/a"})},
      {{"--COPY_FILES", "/a"}, std::nullopt},
      {{"--copy_files=/a"}, std::nullopt},
      {{" --copy_files", "/a"}, std::nullopt},
      {{"--set_folder_icon", "/icon.ico"}, std::nullopt},
      {{"--hide_extension", "/a.jpg"}, std::nullopt},
      // The argument after an option is its value, whatever it looks like.
      {{"--set_folder_icon", "--copy_files", "/a"}, std::nullopt},
      {{"--hide_extension", "--read_files"}, std::nullopt},
      {{"--copy_files", "--read_files"}, file_list({u"--read_files"})},
      {{"--copy_files", "/a"}, file_list({u"/a"})},
      {{"--copy_files", "/a", "--copy_files", "/b"}, file_list({u"/b"})},
      {{"--read_files", "--copy_files", "/a"}, file_list({u"/a"})},
      {{"--read_files"}, std::nullopt, "/seed/one\n/seed two\n"},
      {{"--read_files", "x", "--read_files"}, std::nullopt, "/seed/one\n/seed two\n"},
      // The same names, each ended by a NUL.
      {{"--read_files_nul"}, std::nullopt, std::string("/seed/one\0/seed two\0", 20)},
      {{"--copy_files", "/a", "--read_files_nul"}, file_list({u"/a"})},
      {{"--copy_files", "/a", "--set_folder_icon", "/i", "--hide_extension", "/h"},
       file_list({u"/a"})},
      {{"--copy_files", ""}, file_list({u""})},
      {{"--copy_files", ";;;"}, file_list({u"", u""})},
      {{"--copy_files", "/a;;;;/b"}, file_list({u"/a", u";/b"})},
      {{"--copy_files", "/a;;;;;;/b"}, file_list({u"/a", u"", u"/b"})},
      {{"--copy_files", "/a;;/b;;;/c"}, file_list({u"/a;;/b", u"/c"})},
      // Lists too long for one argument come on standard input; the later option wins.
      {{"--copy_files_stdin"}, file_list({u"/a", u"/b"}), "", "/a;;;/b"},
      {{"--copy_files_stdin", "--copy_files", "/c"}, file_list({u"/c"}), "", "/a"},
      {{"--copy_files", "/c", "--copy_files_stdin"}, file_list({u"/a"}), "", "/a"},
      {{"--copy_files_stdin", "--read_files"}, file_list({u""}), "", ""},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    // Seeded again for each row, so that what one row copied cannot pass for the result of the
    // next.
    put(kSeedFileList);
    auto result = run(c.args, c.input);
    EXPECT_EQ(result.status, 0) << label << result.err;
    EXPECT_EQ(result.out, c.out) << label;
    EXPECT_EQ(result.err, "") << label;
    // A row without `after` is compared with the seed, which shows that ignored options and reads
    // left the bytes as they were.
    EXPECT_EQ(held(), c.after.value_or(kSeedFileList)) << label;
  }
}

TEST_F(HelperTest, FailuresEndWith101AndTheReportAndLeaveTheClipboardAlone) {
  struct Case {
    std::vector<std::string> args;
    // False means there is no clipboard file when the helper starts, and there must be none
    // afterwards either.
    bool seeded;
    bool locked;  // another program holds the clipboard open
    std::string report;
    std::string input = "";
  };
  const Case cases[] = {
      {{"--read_files"},
       false,
       false,
       "Error: Pasteboard(\"Clipboard error: No data available (os error 61)\")\n"},
      {{"--copy_files", "/a"},
       true,
       true,
       "Error: Pasteboard(\"Clipboard error: Resource temporarily unavailable (os error 11)\")\n"},
      {{"--read_files"},
       true,
       true,
       "Error: Pasteboard(\"Clipboard error: Resource temporarily unavailable (os error 11)\")\n"},
      // Arguments are checked before any option is looked at.
      {{"--copy_files", "/a\xff"},
       true,
       false,
       "Error: argument 2 is not valid Unicode: \"/a\\xFF\"\n"},
      {{"x\xc3", "--read_files"},
       true,
       false,
       "Error: argument 1 is not valid Unicode: \"x\\xC3\"\n"},
      {{"--copy_files_stdin"},
       true,
       false,
       "Error: standard input is not valid Unicode\n",
       "/a\xff"},
  };
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    // The row before may have left its seed, which would give a row that wants no clipboard
    // something to read.
    fs::remove(clipboard);
    if (c.seeded) put(kSeedFileList);
    // The lock file is made for unlocked rows too, so it is the lock on it that makes the helper
    // refuse and not the file being there. Close-on-exec keeps this descriptor out of the helper.
    int lock = ::open((clipboard.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    if (c.locked) {
      // A flock belongs to the open file and not to its name, so a helper that opens the same path
      // itself runs into this one. The expected error 11 shows that it gives up instead of
      // waiting. The lock lasts until the descriptor is closed, which must come after the run.
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    auto result = run(c.args, c.input);
    ::close(lock);
    EXPECT_EQ(result.status, 101) << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err, c.report) << label;
    EXPECT_EQ(held(), c.seeded ? std::optional(kSeedFileList) : std::nullopt) << label;
  }
}

// A name that another program put there with a line break reads as two lines, but comes whole
// with NULs.
TEST_F(HelperTest, NamesWithLineBreaksComeBackWholeBetweenNuls) {
  put(file_list({u"photos/line\nbreak.jpg", u"/b\r"}));
  auto read = run({"--read_files_nul"});
  ASSERT_EQ(read.status, 0) << read.err;
  // 26 bytes: 21 for the first name with its line break, 3 for the second with its carriage
  // return, and a NUL after each.
  EXPECT_EQ(read.out, std::string("photos/line\nbreak.jpg\0/b\r\0", 26));
}

TEST_F(HelperTest, ThreeFilesGoOnTheClipboardAndComeBackInOrderByteForByte) {
  // The names cover a space, characters of three UTF-8 bytes and an emoji, which takes two UTF-16
  // units. They go in as UTF-8, are held as UTF-16 and must come out as the same UTF-8.
  auto copied =
      run({"--copy_files", "/tmp/my pictures/a b.jpg;;;/tmp/图片/猫 1.png;;;/tmp/emoji 😀/x.gif"});
  ASSERT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(copied.out, "");
  EXPECT_EQ(held(),
            file_list({u"/tmp/my pictures/a b.jpg", u"/tmp/图片/猫 1.png", u"/tmp/emoji 😀/x.gif"}));
  auto read = run({"--read_files"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "/tmp/my pictures/a b.jpg\n/tmp/图片/猫 1.png\n/tmp/emoji 😀/x.gif\n");
}

TEST_F(HelperTest, ReadsFileListsOtherProgramsLeft) {
  std::string narrow = kHead;
  // Byte 16 is the low byte of the head's last field, which is 1 for UTF-16 names. Zero marks the
  // names as 8-bit.
  narrow[16] = '\0';
  struct Case {
    std::string name;
    std::string block;
    std::string out;
  };
  // Damaged lists are not failures: the helper prints the names it can read and exits with 0. A
  // lone surrogate has no UTF-8 form, so that name is dropped and the ones after it still come. An
  // empty name looks just like the end of the list, so "/b" behind one is not reached. In the last
  // row the names are said to start at offset 255 of a block of 24 bytes.
  const Case cases[] = {
      {"a name with a lone surrogate is left out",
       file_list({u"/a", std::u16string_view(u"/b\xd800.jpg"), u"/c\xdc00", u"/d"}), "/a\n/d\n"},
      {"readers stop at an empty name", file_list({u"/a", u"", u"/b"}), "/a\n"},
      {"no names", file_list({}), ""},
      {"one empty name", file_list({u""}), ""},
      {"8-bit names", narrow + std::string("/n1\0/n\xc3\xa4\0\0", 9), "/n1\n/n\xc3\xa4\n"},
      {"the last name runs to the end", kHead + std::string("/\0z\0", 4), "/z\n"},
      {"shorter than its head", std::string("\x14\0\0\0", 4), ""},
      {"names outside the block",
       std::string("\xff\0\0\0", 4) + kHead.substr(4) + std::string("/\0\0\0", 4), ""},
  };
  for (const auto& c : cases) {
    put(c.block);
    auto result = run({"--read_files"});
    EXPECT_EQ(result.status, 0) << c.name << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
  }
}

// Standard output that cannot be written is a failure, also when the reader has gone (the
// program ignores SIGPIPE, so it does not die of it silently).
TEST_F(HelperTest, AnUnwritableStandardOutputEndsWith101) {
  put(kSeedFileList);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  // Writing to /dev/full fails with "no space left", so the loop covers a failing write that
  // raises no signal next to the pipe without a reader, where a write raises SIGPIPE.
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::string variable = "TUVEL_CLIPBOARD_FILE=" + clipboard.string();
  for (int out : {pipe_fds[1], full}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 is not close-on-exec, unlike the descriptors it comes from. The helper
    // thus gets the chosen output as its standard output and neither original.
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = TUVEL_NATIVE_BIN, option = "--read_files";
    // posix_spawn wants pointers to writable characters, so the strings are named variables that
    // live until the call has returned.
    char* argv[] = {program.data(), option.data(), nullptr};
    char* envp[] = {variable.data(), nullptr};
    pid_t pid = -1;
    // The error number is the return value here and errno is not used, so the comparison is with
    // 0.
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Checked before the status because WEXITSTATUS means something only for a process that exited
    // by itself. A helper killed by SIGPIPE would be reported here.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 101);
  }
  ::close(pipe_fds[1]);
  ::close(full);
}

TEST_F(HelperTest, WithoutAVariableTheClipboardIsAFileInTheRuntimeFolder) {
  // A PATH with nothing in it, so that an xclip installed on the machine running the test is not
  // found.
  fs::create_directory(dir / "empty-bin");
  struct Case {
    Env env;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{{"XDG_RUNTIME_DIR", dir.path().string()}}, 0, ""},
      // A display without xclip: still the file.
      {{{"XDG_RUNTIME_DIR", dir.path().string()},
        {"DISPLAY", ":99"},
        {"PATH", (dir / "empty-bin").string()}},
       0,
       ""},
      {{}, 101, "Error: Pasteboard(\"Clipboard error: No such file or directory (os error 2)\")\n"},
  };
  for (const auto& c : cases) {
    // The rows with a runtime folder share the same file. Removing it makes the second one prove
    // that it wrote the list itself.
    fs::remove(dir / "tuvel-clipboard");
    auto result = run_native({"--copy_files", "/x/y z"}, helper_env(c.env));
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.err, c.err);
    if (c.status == 0) {
      EXPECT_EQ(read_file(dir / "tuvel-clipboard"), file_list({u"/x/y z"}));
    }
  }
}

// Sends the helper to xclip by setting DISPLAY and no TUVEL_CLIPBOARD_FILE. Tests here call
// run_native or run_child with `env`, since the inherited run() would name the clipboard file
// again.
struct X11Test : HelperTest {
  fs::path bin = dir / "bin";
  fs::path selection = dir / "selection";
  Env env;

  void SetUp() override {
    fs::create_directory(bin);
    // Like xclip -i, it leaves a process behind that serves the selection.
    tuvel_test::write_script(bin / "xclip",
                             "case \"$*\" in\n"
                             "'-selection clipboard -t text/uri-list -i') cat > '" +
                                 selection.string() +
                                 "'; sleep 8 & exit 0 ;;\n"
                                 "'-selection clipboard -t text/uri-list -o') cat '" +
                                 selection.string() +
                                 "' 2>/dev/null || exit 1 ;;\n"
                                 "*) exit 2 ;;\n"
                                 "esac");
    env = helper_env({{"DISPLAY", ":99"}, {"PATH", bin.string() + ":/usr/bin:/bin"}});
  }
};

TEST_F(X11Test, FileListsTravelAsUriListsThroughXclip) {
  // The limit has to stay below the 8 seconds for which the script's background process sleeps. If
  // that process held the helper's output pipes, they would stay open past 6 seconds and the run
  // would count as timed out.
  tuvel_test::ChildCommand copy{
      .program = TUVEL_NATIVE_BIN,
      .args = {"--copy_files", "/tmp/my pictures/a b.jpg;;;/tmp/图片/猫 1.png;;;/tmp/e😀/x%.gif"},
      .env = env,
      .timeout = std::chrono::milliseconds(6000)};
  auto copied = tuvel_test::run_child(copy);
  // The process xclip leaves behind holds none of the helper's pipes.
  ASSERT_FALSE(copied.timed_out);
  ASSERT_EQ(copied.status, 0) << copied.err;
  // Each UTF-8 byte outside ASCII is escaped by itself, so 图 becomes %E5%9B%BE. A space becomes
  // %20 and the percent sign %25, while slashes stay. Every line ends with CR LF, the last one
  // too.
  EXPECT_EQ(read_file(selection),
            "file:///tmp/my%20pictures/a%20b.jpg\r\n"
            "file:///tmp/%E5%9B%BE%E7%89%87/%E7%8C%AB%201.png\r\n"
            "file:///tmp/e%F0%9F%98%80/x%25.gif\r\n");
  auto read = run_native({"--read_files"}, env);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "/tmp/my pictures/a b.jpg\n/tmp/图片/猫 1.png\n/tmp/e😀/x%.gif\n");

  // A list as another program might write it. The comment line and the https address are skipped,
  // the host "localhost" is dropped, and "file:/short" with a single slash counts. Lower-case
  // escapes are decoded, so "a%2fb" reads as "a/b", and a line may end with LF alone.
  std::ofstream(selection, std::ios::binary | std::ios::trunc)
      << "# "
         "copied\r\nfile://localhost/l/a%2fb\r\nhttps://example.invalid/x.jpg\r\nfile:///"
         "p%25q\nfile:/short\r\n";
  read = run_native({"--read_files"}, env);
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "/l/a/b\n/p%q\n/short\n");

  fs::remove(selection);
  read = run_native({"--read_files"}, env);
  EXPECT_EQ(read.status, 101);
  EXPECT_EQ(read.err, "Error: Pasteboard(\"Clipboard error: No data available (os error 61)\")\n");
}

// A URI names an absolute path: a relative name is taken from the helper's current folder, and
// one that cannot be resolved fails the copy instead of going missing from a list reported
// copied.
TEST_F(X11Test, RelativeNamesAreTakenFromTheCurrentFolderOrFailTheCopy) {
  const fs::path work = dir / "work";
  fs::create_directory(work);
  auto copied = tuvel_test::run_child({.program = TUVEL_NATIVE_BIN,
                                       .args = {"--copy_files", "rel/a b.jpg;;;/abs.jpg"},
                                       .env = env,
                                       .cwd = work,
                                       .timeout = std::chrono::milliseconds(6000)});
  ASSERT_FALSE(copied.timed_out);
  ASSERT_EQ(copied.status, 0) << copied.err;
  auto read = run_native({"--read_files"}, env);
  ASSERT_EQ(read.status, 0) << read.err;
  // The relative name is joined to the folder the helper ran in and the absolute one is unchanged.
  // Neither picture was created, so the copy does not depend on the files being there.
  EXPECT_EQ(read.out, (work / "rel/a b.jpg").string() + "\n/abs.jpg\n");

  // A current folder that was removed names no path.
  const std::string before = read_file(selection);
  const fs::path gone = dir / "gone";
  fs::create_directory(gone);
  // With sh -c the first argument after the script is $0 and the next $1, here the folder and the
  // helper. The shell enters the folder, removes it and then becomes the helper through exec, so
  // the status is the helper's own. The inner quotes keep the shell from taking the semicolons as
  // ends of commands.
  auto refused = tuvel_test::run_child(
      {.program = "/bin/sh",
       .args = {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$1\" --copy_files '/a;;;rel.jpg'",
                gone.string(), TUVEL_NATIVE_BIN},
       .env = env,
       .timeout = std::chrono::milliseconds(6000)});
  ASSERT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.status, 101);
  EXPECT_EQ(refused.err,
            "Error: Pasteboard(\"Clipboard error: No such file or directory (os error 2)\")\n");
  // "/a" alone could have been copied, but one bad name refuses the whole list, and the selection
  // still holds what the first copy put there.
  EXPECT_EQ(read_file(selection), before);
}

}  // namespace
