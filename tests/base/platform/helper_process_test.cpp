/*
 * Runs short /bin/sh scripts through run_helper and judges the returned output and exit code, or
 * the failure kind. Two tests change SIGPIPE handling first and restore it right after the run,
 * because the setting belongs to the whole process. The last two cover runs that give no result: a
 * passed time limit and a failed start.
 */
#include "base/platform/helper_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "fakes/child_process.h"

namespace tuvel_base::platform {
namespace {

using namespace std::chrono_literals;

HelperCommand shell(std::string script, std::optional<std::string> input = std::nullopt,
                    std::chrono::milliseconds limit = 10s) {
  return {.program = "/bin/sh",
          .args = {"-c", std::move(script)},
          .input = std::move(input),
          .time_limit = limit};
}

TEST(HelperProcess, TheHelperGetsOnlyItsThreeStandardDescriptorsAndDefaultSignals) {
  // An inheritable descriptor of ours, and SIGPIPE ignored as a server would have it.
  int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  auto run = run_helper(
      shell("readlink /proc/$$/fd/0 /proc/$$/fd/2; ls /proc/$$/fd; grep SigIgn /proc/$$/status"));
  ::signal(SIGPIPE, previous);
  ::close(stray);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 0);
  std::string_view output = run->output;
  auto mask_at = output.find("SigIgn:\t");
  ASSERT_NE(mask_at, std::string_view::npos) << output;
  // Without input the helper's stdin is /dev/null. The listing shows the shell's own descriptors,
  // so an inherited stray would appear as an extra number.
  EXPECT_EQ(output.substr(0, mask_at), "/dev/null\n/dev/null\n0\n1\n2\n");
  // The 8 skips "SigIgn:" and its tab. The mask is hexadecimal with signal n at bit n - 1, so
  // SIGPIPE (13) is 0x1000.
  auto ignored = std::stoull(std::string(output.substr(mask_at + 8)), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << output;
}

TEST(HelperProcess, InputAndOutputFlowTogetherPastThePipeBuffers) {
  // 1 MiB exceeds a pipe's default 64 KiB on Linux, so cat would block unless its output is read
  // while input is still being written.
  std::string input(1 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  auto run = run_helper(shell("cat", input));
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->output, input);
}

// The helper's exit, not the end of its output, ends the run: a process it left behind may hold
// the pipe for much longer.
TEST(HelperProcess, ExitStatusesAndWhatTheHelperLeftBehind) {
  struct Case {
    std::string script;
    std::optional<int> code;
    std::string output;
  };
  const Case cases[] = {
      {"exit 7", 7, ""},
      {"echo partial; kill -9 $$", std::nullopt, "partial\n"},
      {"echo done; sleep 4 & exit 0", 0, "done\n"},
  };
  for (const auto& c : cases) {
    // The 2s limit is shorter than the 4s sleep, so waiting for the pipe to close would time out.
    auto run = run_helper(shell(c.script, std::nullopt, 2s));
    ASSERT_TRUE(run.has_value()) << c.script;
    EXPECT_EQ(run->code, c.code) << c.script;
    EXPECT_EQ(run->output, c.output) << c.script;
  }
}

TEST(HelperProcess, AHelperThatStopsReadingCannotEndTheCaller) {
  // With SIGPIPE at its default a write into the closed pipe would end this test program.
  auto previous = ::signal(SIGPIPE, SIG_DFL);
  auto run = run_helper(shell("exit 3", std::string(4 << 20, 'x')));
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->code, 3);
}

TEST(HelperProcess, AHungHelperIsKilledAndReapedAtTheTimeLimit) {
  tuvel_test::TempDir dir;
  auto pid_file = dir / "pid";
  // exec gives sleep the shell's pid, so the file names the process that must be ended.
  auto run = run_helper(
      shell("echo $$ > '" + pid_file.string() + "'; exec sleep 30", std::nullopt, 300ms));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, HelperFailure::Kind::TimedOut);
  pid_t pid = std::stoi(tuvel_test::read_file(pid_file));
  // Signal 0 only probes. A killed but unreaped child would still be found, so ESRCH shows it was
  // waited for.
  EXPECT_EQ(::kill(pid, 0), -1) << "still there";
  EXPECT_EQ(errno, ESRCH);
}

TEST(HelperProcess, AMissingProgramFailsToStart) {
  auto run = run_helper({.program = "/nonexistent/helper"});
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, HelperFailure::Kind::Start);
  EXPECT_EQ(run.error().os_code, ENOENT);
}

}  // namespace
}  // namespace tuvel_base::platform
