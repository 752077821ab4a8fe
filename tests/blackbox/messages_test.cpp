// A front-end notification that does not decode, sent to the real tuvel-core: the reading error
// is logged and ends the channel; the process still ends with status 0.

#include <gtest/gtest.h>

#include "fakes/child_process.h"
#include "fakes/front_end.h"
#include "fakes/log_lines.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::ChildCommand;
using tuvel_test::FrontEnd;
using tuvel_test::TempDir;

TEST(Messages, AMalformedActionIsLoggedAndEndsTheChannel) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {R"({"ns":"action","method":"create_board","params":{"id":1,"title":"x","is_private":false}})",
       "missing field `collection_id`"},
      {R"({"params":{"id":"7"},"ns":"action","method":"sync"})",
       "invalid type: string \"7\", expected usize"},
      {R"({"ns":"action","method":"delete_pin","params":{"id":1,"pin_ids":["1","x"]}})",
       "invalid digit found in string"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    FrontEnd front(ChildCommand{
        .program = TUVEL_CORE_BIN,
        .args = {"--path", (dir / "data").string(), "--log_dir", (dir / "logs").string()},
        .env = tuvel_test::clean_env()});
    front.send(c.line);
    // Behind it in the queue: never handled, so tracing is never switched on.
    front.send(R"({"ns":"tracing","method":"config","params":{"enabled":true}})");
    front.close_input();
    EXPECT_EQ(front.wait(), 0) << c.line << front.err();
    EXPECT_EQ(front.read_line(), std::nullopt) << c.line;

    const std::string log = tuvel_test::read_file(dir / "logs" / "tuvel-core.log");
    EXPECT_EQ(
        tuvel_test::log_messages(log, "ERROR", "tuvel_core", "main"),
        std::vector<std::string>{"tuvel-core exited with error:\nUnknownRequest(" + c.error + ")"})
        << log;
    EXPECT_TRUE(tuvel_test::log_messages(log, "INFO", "tuvel_core::core", "main").empty()) << log;
  }
}

}  // namespace
