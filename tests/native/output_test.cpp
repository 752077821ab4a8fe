// tuvel-native started with nobody reading what it writes.

#include <gtest/gtest.h>

#include "fakes/child_process.h"

namespace {

TEST(Native, EndsWithItsOwnStatusWhenItsReadersAreGone) {
  tuvel_test::ChildCommand command{.program = TUVEL_NATIVE_BIN, .env = tuvel_test::clean_env()};
  command.output_closed = true;
  command.errors_closed = true;
  EXPECT_EQ(tuvel_test::run_child(command).status, 1);
}

}  // namespace
