/*
 * Checks write_files and read_files, which hand file names to a helper program and take them back
 * from it. The round trip uses the real helper on a clipboard file inside the test's own
 * directory. The other tests put shell scripts in its place that record how they were called,
 * answer with prepared bytes or fail in a chosen way. The scripts overwrite their records on each
 * call, so a record is read right after the call it belongs to.
 */
#include "core/library/actions/pasteboard.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "fakes/child_process.h"

namespace tuvel_core::library::actions::pasteboard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// The real helper over a clipboard file of the test's own; stand-in helpers where the real one
// cannot show a behaviour.
struct PasteboardTest : ::testing::Test {
  tuvel_test::TempDir dir;
  Helper native{.program = TUVEL_NATIVE_BIN};
  // Both paths are built from dir, so dir has to stay declared above them.
  fs::path args_file = dir / "args";
  fs::path stdin_file = dir / "stdin";

  // The variable is set in this process for the helper to inherit. TearDown removes it so that it
  // does not go on naming a file in a deleted directory.
  void SetUp() override { ::setenv("TUVEL_CLIPBOARD_FILE", (dir / "clipboard").c_str(), 1); }
  void TearDown() override { ::unsetenv("TUVEL_CLIPBOARD_FILE"); }

  // Each script gets a new number in its name, so several can exist side by side, as the cases of
  // HelperFailuresArePasteboardErrors need.
  Helper fake(const std::string& body) {
    return {.program = tuvel_test::write_script(dir / ("helper" + std::to_string(++fakes)), body)};
  }
  int fakes = 0;
  // Records its arguments, one a line, and its standard input.
  Helper recorder() {
    // cat creates the input file even when nothing arrives, so an unused standard input reads back
    // as "" rather than as a missing file.
    return fake("printf '%s\\n' \"$@\" > '" + args_file.string() + "'; cat > '" +
                stdin_file.string() + "'");
  }
  // Records its arguments and answers with the file's bytes.
  Helper recorder_of_output(const fs::path& output) {
    return fake("printf '%s\\n' \"$@\" > '" + args_file.string() + "'; cat '" + output.string() +
                "'");
  }
};

TEST_F(PasteboardTest, ListsGoThroughTheHelperAndComeBackUnchanged) {
  // Each name is 198 to 200 bytes long, so the thousand come to about 200,000 bytes, above the
  // 131,072 of one argument.
  Names long_list;
  for (int i = 0; i < 1000; ++i)
    long_list.push_back("/library/masters/" + std::string(180, 'a' + i % 26) + std::to_string(i));
  const Names cases[] = {
      {"/tmp/my pictures/a b.jpg", "/tmp/图片/猫 1.png", "/tmp/emoji 😀/x.gif"},
      // Blanks at either end belong to the name.
      {" /lead", "/trail ", "/in\tside"},
      // A ";" at the outer ends touches no separator.
      {";first", "last;"},
      // Line breaks belong to the name too.
      {"/a", "/two\nlines.jpg", "/return\r", "/\r\n/x"},
      // Far past the 128 KiB one argument may hold.
      long_list,
  };
  auto empty = read_files(native);
  ASSERT_FALSE(empty.has_value()) << "no file list yet";
  EXPECT_EQ(empty.error().debug(), "Pasteboard(\"Exited with status code: Some(101)\")");
  // All cases share one clipboard file, so each write has to replace the previous list completely
  // for the read to match.
  for (const auto& names : cases) {
    auto written = write_files(names, native);
    ASSERT_TRUE(written.has_value()) << written.error().debug();
    auto read = read_files(native);
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_EQ(*read, names);
  }
}

TEST_F(PasteboardTest, ShortListsGoAsOneArgumentLongerOnesOnStandardInput) {
  // Sized so that the joined list just fits: "/a" takes 2 bytes and ";;;" takes 3, which leaves
  // kMaxArgumentBytes - 5. One more byte, the "y" in the last case, moves the list to standard
  // input.
  std::string at_limit(kMaxArgumentBytes - 5, 'x');
  struct Case {
    Names names;
    std::string args;
    std::string input;
  };
  const Case cases[] = {
      {{"/a", "/b c"}, "--copy_files\n/a;;;/b c\n", ""},
      {{"/a", at_limit}, "--copy_files\n/a;;;" + at_limit + "\n", ""},
      {{"/a", at_limit + "y"}, "--copy_files_stdin\n", "/a;;;" + at_limit + "y"},
  };
  for (const auto& c : cases) {
    auto written = write_files(c.names, recorder());
    ASSERT_TRUE(written.has_value()) << written.error().debug();
    EXPECT_EQ(tuvel_test::read_file(args_file), c.args);
    EXPECT_EQ(tuvel_test::read_file(stdin_file), c.input);
  }
}

TEST_F(PasteboardTest, NamesTheListCannotCarryAreRefusedAndNoListStartsNoHelper) {
  struct Case {
    Names names;
    std::string refusal;  // none: accepted without a helper
  };
  // Names are refused where the joined text could be split in two ways: "/a;" and "/b" would give
  // "/a;;;;/b", with the extra ";" belonging to either side. The NUL case passes its length of 4,
  // since a plain literal would end at the NUL.
  const Case cases[] = {
      {{}, ""},
      {{"/a", "/b;;;c.jpg"},
       "pasteboard error: File name holds \";;;\", which separates the names for the clipboard "
       "helper: "
       "\"/b;;;c.jpg\""},
      {{"/a;", "/b"},
       "pasteboard error: File name has a \";\" next to the \";;;\" that separates the names for "
       "the "
       "clipboard helper: \"/a;\""},
      {{"/a", ";b"},
       "pasteboard error: File name has a \";\" next to the \";;;\" that separates the names for "
       "the "
       "clipboard helper: \";b\""},
      {{std::string("/a\0b", 4)}, "pasteboard error: File name holds a NUL character: \"/a\\0b\""},
      {{"/a\xff"}, "pasteboard error: File name is not valid UTF-8: \"/a\\xFF\""},
  };
  for (const auto& c : cases) {
    auto written = write_files(c.names, recorder());
    if (c.refusal.empty()) {
      EXPECT_TRUE(written.has_value());
    } else {
      ASSERT_FALSE(written.has_value()) << c.refusal;
      EXPECT_EQ(written.error().kind(), error::Error::Kind::Pasteboard);
      EXPECT_EQ(written.error().display(), c.refusal);
    }
    // No case may start the recorder, so the file must be absent throughout; it is not removed
    // between cases.
    EXPECT_FALSE(fs::exists(args_file)) << "the helper was started for " << c.refusal;
  }
}

// The names come back whole, each ended by a NUL; an answer cut inside a name is no list.
TEST_F(PasteboardTest, TheHelpersAnswerEndsEachNameWithANul) {
  struct Case {
    std::string output;
    std::optional<Names> names;  // none: refused with `refusal`
    std::string refusal = "";
  };
  // The lengths are given because the text holds NULs. Two NULs in a row mean an empty name, so
  // the first case has three names, while an empty answer is an empty list and not an error.
  const Case cases[] = {
      {std::string("a\0\0b\0", 5), Names{"a", "", "b"}},
      {"", Names{}},
      {std::string("/a\n/b\r\0", 7), Names{"/a\n/b\r"}},
      {std::string(" /x \0", 5), Names{" /x "}},
      {std::string("/a\0/b", 5), std::nullopt,
       "io error: the clipboard helper's list ends inside a name"},
      {std::string("/a\0/b\xff\0", 7), std::nullopt,
       "io error: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the helper reads the file.
    std::ofstream(dir / "out", std::ios::binary | std::ios::trunc) << c.output;
    auto read = read_files(recorder_of_output(dir / "out"));
    EXPECT_EQ(tuvel_test::read_file(args_file), "--read_files_nul\n");
    if (!c.names) {
      ASSERT_FALSE(read.has_value()) << ::testing::PrintToString(c.output);
      EXPECT_EQ(read.error().display(), c.refusal);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().debug();
    EXPECT_EQ(*read, *c.names) << ::testing::PrintToString(c.output);
  }
}

TEST_F(PasteboardTest, HelperFailuresArePasteboardErrors) {
  struct Case {
    Helper helper;
    std::string debug;
  };
  // A helper killed by a signal has no exit code, hence None. The sleeping one uses exec, so the
  // process that gets stopped is sleep itself and not a shell waiting for it.
  Case cases[] = {
      {fake("exit 3"), "Pasteboard(\"Exited with status code: Some(3)\")"},
      {fake("kill -9 $$"), "Pasteboard(\"Exited with status code: None\")"},
      {fake("exec sleep 30"),
       "Pasteboard(\"The clipboard helper did not end within 300 ms and was stopped\")"},
      {{.program = "/nonexistent/tuvel-native"},
       "Pasteboard(\"Cannot start the clipboard helper \\\"/nonexistent/tuvel-native\\\": No such "
       "file or "
       "directory (os error 2)\")"},
  };
  for (auto& c : cases) {
    // Short enough to cut off the 30 second sleep; the other helpers have to fail within it for
    // their own reasons.
    c.helper.time_limit = 300ms;
    auto written = write_files({"/a"}, c.helper);
    ASSERT_FALSE(written.has_value()) << c.debug;
    EXPECT_EQ(written.error().debug(), c.debug);
    auto read = read_files(c.helper);
    ASSERT_FALSE(read.has_value()) << c.debug;
    EXPECT_EQ(read.error().debug(), c.debug);
  }
}

}  // namespace
}  // namespace tuvel_core::library::actions::pasteboard
