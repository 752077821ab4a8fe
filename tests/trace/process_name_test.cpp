/*
 * Checks how a process name is drawn from the executable's path, and what is logged when that
 * fails. A table of paths and the running test program itself cover the first part. The failing
 * cases run in a child process on a named thread, and the parent reads the warnings back from the
 * log file.
 */
#include "trace/process_name.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"

namespace tuvel_core::trace {
namespace {

TEST(ProcessName, IsTheExecutablesFileNameOrElseTheWholePath) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
  };
  // A trailing slash or "/." is passed over, while "/" and "/opt/.." have no file name and give
  // the whole path.
  for (const Case& c : std::vector<Case>{
           {"/opt/tuvel/tuvel-core", "tuvel-core"},
           {"/opt/tuvel/", "tuvel"},
           {"/opt/tuvel/.", "tuvel"},
           {"/", "/"},
           {"/opt/..", "/opt/.."},
           {"/opt/tuvel-\xff", std::nullopt},  // not UTF-8: no name, and no warning
       }) {
    EXPECT_EQ(process_name(std::filesystem::path(c.path)), c.name) << c.path;
  }
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(process_name(exe), exe->filename().native());
}

// Reading the warnings needs the process's one logger, so this runs in a child process.
TEST(ProcessNameDeathTest, WarnsWhenThePathIsUnknownOrUnreadable) {
  tuvel_test::TempDir dir;
  auto file = dir / "t.log";
  EXPECT_EXIT(
      {
        if (!tuvel_base::log::init(
                {.file = file, .root = tuvel_base::log::Level::Info, .loggers = {}})) {
          std::_Exit(2);
        }
        tuvel_base::spawn_thread("namer", [] {
          // The second path ends in "..", so the whole path has to become text, and its \xff byte
          // prevents that.
          bool none = !process_name(std::unexpected(std::string("NotFound"))) &&
                      !process_name(std::filesystem::path("/opt/\xff/.."));
          // Ends the child from inside the thread. Status 3 means that a name came back where none
          // was expected.
          std::_Exit(none ? 0 : 3);
        }).join();
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(tuvel_test::log_messages(tuvel_test::read_file(file), "WARN", "trace", "namer"),
            (std::vector<std::string>{"Failed to get path to current exe: NotFound",
                                      "Failed to get string representation: \"/opt/\\xFF/..\""}));
}

}  // namespace
}  // namespace tuvel_core::trace
