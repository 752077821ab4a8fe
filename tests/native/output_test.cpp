// tuvel-native started with nobody reading what it writes.

#include <gtest/gtest.h>

#include "fakes/child_process.h"

namespace {

// With SIGPIPE at its default when the program starts (as a desktop process would have it), the
// lost output is a failed write and the program's own failure status, not death by the signal.
TEST(Native, EndsWithItsOwnStatusWhenItsReadersAreGone) {
  tuvel_test::TempDir dir;
  const auto env = tuvel_test::clean_env({{"TUVEL_CLIPBOARD_FILE", (dir.path() / "clip").string()}});
  tuvel_test::ChildCommand copy{
      .program = TUVEL_NATIVE_BIN, .args = {"--copy_files", "/a;;;/b"}, .env = env};
  ASSERT_EQ(tuvel_test::run_child(copy).status, 0);

  tuvel_test::ChildCommand read{.program = TUVEL_NATIVE_BIN, .args = {"--read_files"}, .env = env};
  read.output_closed = true;
  read.errors_closed = true;
  EXPECT_EQ(tuvel_test::run_child(read).status, 101);
}

}  // namespace
