// The front-end channel of the real tuvel-core before the start handshake, driven over pipes.

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "fakes/log_lines.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::ChildCommand;
using tuvel_test::FrontEnd;
using tuvel_test::TempDir;

// Each test gets its own temporary directory, runs the core binary against it and judges the run
// by exit status, output lines and log file. `dir` is declared before `log_file` because members
// initialise in declaration order and the log path is built from it.
struct ChannelTest : ::testing::Test {
  TempDir dir;
  fs::path log_file = dir / "logs" / "tuvel-core.log";

  ChildCommand core() const {
    return ChildCommand{.program = TUVEL_CORE_BIN,
                        .args = {"--path", (dir / "data").string(), "--log_dir", (dir / "logs").string()},
                        .env = tuvel_test::clean_env()};
  }
  std::string log() const { return tuvel_test::read_file(log_file); }
  // Reads the log file afresh on each call, so the tests call it after the process has ended, when
  // no further record can arrive.
  std::vector<std::string> records(std::string_view level, std::string_view target) const {
    return tuvel_test::log_messages(log(), level, target, "main");
  }
};

TEST_F(ChannelTest, InputThatEndsAtOnceEndsTheProcessCleanly) {
  FrontEnd front(core());
  front.close_input();
  EXPECT_EQ(front.wait(), 0) << front.err();
  EXPECT_EQ(front.read_line(), std::nullopt);
  EXPECT_TRUE(records("ERROR", "tuvel_core").empty()) << log();
}

TEST_F(ChannelTest, BeforeStartedOnlyTracingConfigHasAnEffect) {
  FrontEnd front(core());
  front.send(R"({"ns":"tracing","method":"config","params":{"enabled":true}})");
  // Neither this nor the next notification may leave a trace: a save that took effect would create
  // `t.json`, which is checked for at the end.
  front.send(R"({"ns":"tracing","method":"save","params":{"path":")" + (dir / "t.json").string() + R"("}})");
  front.send(R"({"ns":"client","method":"set_preferences","params":{"prefs":"{}"}})");
  // Its log record, the second of the two expected below, shows that the channel was still reading
  // after the two notifications before it.
  front.send(R"({"ns":"tracing","method":"config","params":{"enabled":false}})");
  // A request that does not read is answered and the channel goes on, started or not.
  front.send(R"({"id":7,"method":"no_such_request"})");
  auto answer = front.read_line();
  ASSERT_TRUE(answer.has_value()) << front.err();
  // Start and end are matched separately, which leaves open the middle of the message, where the
  // rest of the unknown-variant text stands.
  EXPECT_TRUE(answer->starts_with(R"({"error":{"code":-32600,"data":"unknown variant `no_such_request`)"))
      << *answer;
  EXPECT_TRUE(answer->ends_with(R"(,"message":"Invalid request"},"id":7})")) << *answer;
  front.close_input();
  EXPECT_EQ(front.wait(), 0) << front.err();
  EXPECT_EQ(front.read_line(), std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "t.json"));
  // Comparing the whole list checks the order as well, and that no other record of this target was
  // written.
  EXPECT_EQ(records("INFO", "tuvel_core::core"),
            (std::vector<std::string>{"tracing in core = true", "tracing in core = false"}));
}

TEST_F(ChannelTest, AnAnswerToAFrontEndThatIsGoneIsLoggedAndDropped) {
  ChildCommand command = core();
  // The newline is a separate, ordinary literal because a raw string would keep `\n` as a
  // backslash and a letter.
  command.input = R"({"id":4,"method":"x"})" "\n";
  command.output_closed = true;
  auto result = tuvel_test::run_child(command);
  EXPECT_EQ(result.status, 0) << result.err;
  // Error 32 is EPIPE on Linux. The record names the request's id, 4, and the status of 0 above
  // shows that the failed write does not count as a failure of the process.
  EXPECT_EQ(records("ERROR", "rpc::peer"),
            std::vector<std::string>{"error Broken pipe (os error 32) sending response to RPC 4"})
      << log();
}

TEST_F(ChannelTest, ARequestBeforeStartedIsFatal) {
  FrontEnd front(core());
  front.send(R"({"id":1,"method":"get_config"})");
  // The input is never closed here, so the process has to end by itself. 101 is the status with
  // which a Rust program ends when its main thread panics.
  EXPECT_EQ(front.wait(), 101) << front.err();
  EXPECT_EQ(front.read_line(), std::nullopt);  // no answer
  auto failures = records("ERROR", "panic");
  ASSERT_EQ(failures.size(), 1u) << log();
  // The match stops at the directory, so the source file and line of the panic can change without
  // breaking the test.
  EXPECT_TRUE(failures[0].starts_with(
      "thread 'main' panicked at 'core does not start until client_started RPC is received': src/core/"))
      << failures[0];
  EXPECT_EQ(records("ERROR", "rpc::looper"), std::vector<std::string>{"panic guard hit, closing runloop"});
}

TEST_F(ChannelTest, ChannelErrorsAreLoggedAndEndWithStatusZero) {
  struct Case {
    std::string line;
    std::string logged;  // the start of the error's diagnostic form
  };
  const Case cases[] = {
      {"[1,2]", "NotObject"},
      {"not json", "Json("},
      {"", "Json("},
      {R"({"ns":"nowhere","method":"x"})", "UnknownRequest(unknown variant `nowhere`, expected one of `router`"},
      {R"({"method":"x"})", "UnknownRequest(missing field `ns`)"},
  };
  for (const auto& c : cases) {
    // The cases share one log path, and records left by an earlier case would upset the count of
    // exactly one error below. On the first pass there is no file yet, which `fs::remove` reports
    // by returning false, not by throwing.
    fs::remove(log_file);
    FrontEnd front(core());
    front.send(c.line);
    front.close_input();
    EXPECT_EQ(front.wait(), 0) << c.line << front.err();
    auto errors = records("ERROR", "tuvel_core");
    ASSERT_EQ(errors.size(), 1u) << log();
    // For the line `[1,2]` the record has to begin with "tuvel-core exited with error:", a line
    // break and "NotObject"; what follows is left open.
    EXPECT_TRUE(errors[0].starts_with("tuvel-core exited with error:\n" + c.logged)) << errors[0];
  }
}

// The front end stays connected but sends nothing more: the notification that does not read
// ends the process by itself.
TEST_F(ChannelTest, ANotificationThatDoesNotReadEndsTheProcessWithoutAnotherLine) {
  FrontEnd front(core());
  front.send(R"({"ns":"router","method":"push","params":{"route":{"page":"no_such_page"}}})");
  EXPECT_EQ(front.wait(), 0) << front.err();
  auto errors = records("ERROR", "tuvel_core");
  ASSERT_EQ(errors.size(), 1u) << log();
  EXPECT_TRUE(errors[0].starts_with("tuvel-core exited with error:\nUnknownRequest(")) << errors[0];
  // Finding the page's name shows that the nested route was rejected, and not the namespace or the
  // method.
  EXPECT_NE(errors[0].find("no_such_page"), std::string::npos) << errors[0];
}

}  // namespace
