/*
 * Checks the JSON lines that carry worker messages, in both directions. A message is a progress
 * report or a state, held under the key `Progress` or `State`. Writing has one exact form, while
 * reading accepts several shapes of the same message and refuses the rest, mostly with a fixed
 * error text. A progress record can also be written and read alone, without the outer key.
 */
#include "library/store/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuvel_library::store {
namespace {

using models::Progress;
using models::WorkerMessage;
using models::WorkerState;

TEST(WorkerMessages, AreWrittenOnOneLineAndReadBack) {
  const WorkerMessage report = WorkerMessage::progress(Progress{10, 3, 0, std::nullopt});
  EXPECT_EQ(report.to_json_text(), R"({"Progress":{"total":10,"done":3,"offset":0,"error":null}})");
  // The error holds a real line break, which must come out as the two characters `\n`, or the
  // message would spread over two lines. The negative offset shows that this field is signed.
  const WorkerMessage failed = WorkerMessage::progress(Progress{1, 0, -5, "line\n\"two\""});
  EXPECT_EQ(failed.to_json_text(),
            R"({"Progress":{"total":1,"done":0,"offset":-5,"error":"line\n\"two\""}})");
  EXPECT_EQ(WorkerMessage::state(WorkerState::Panic).to_json_text(), R"({"State":"Panic"})");
  EXPECT_EQ(WorkerMessage::state(WorkerState::Ok).to_json_text(), R"({"State":"Ok"})");
  for (const WorkerMessage& m : {report, failed, WorkerMessage::state(WorkerState::Panic),
                                 WorkerMessage::state(WorkerState::Ok)}) {
    const std::string text = m.to_json_text();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The line break is added here because to_json_text writes none, and from_line must accept a
    // line that still has its ending.
    EXPECT_EQ(WorkerMessage::from_line(text + "\n").value(), m) << text;
  }
}

TEST(WorkerMessages, ReadsOnlyWellFormedLines) {
  EXPECT_EQ(WorkerMessage::from_line("{\"State\":\"Ok\"}  \r\n").value(),
            WorkerMessage::state(WorkerState::Ok));
  EXPECT_EQ(WorkerMessage::from_line(R"({"State":{"Panic":null}})").value(),
            WorkerMessage::state(WorkerState::Panic));
  // Keys may come in any order, and the unknown `x` is skipped.
  EXPECT_EQ(WorkerMessage::from_line(R"({"Progress":{"error":null,"done":3,"total":10,"x":1,)"
                                     R"("offset":2}})")
                .value(),
            WorkerMessage::progress(Progress{10, 3, 2, std::nullopt}));
  // A missing `error` reads as none, but a missing `offset` is refused below.
  EXPECT_EQ(WorkerMessage::from_line(R"({"Progress":{"total":10,"done":3,"offset":0}})").value(),
            WorkerMessage::progress(Progress{10, 3, 0, std::nullopt}));
  // The array form goes by position and needs all four elements, even a null error.
  EXPECT_EQ(WorkerMessage::from_line(R"({"Progress":[10,3,0,null]})").value(),
            WorkerMessage::progress(Progress{10, 3, 0, std::nullopt}));

  // Each line is paired with its whole error message, so rewording a message fails the test. Names
  // are case sensitive, and `total` must be a whole number not below zero.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"state":"Panic"})", "unknown variant `state`, expected `State` or `Progress`"},
      {R"({"State":"Done"})", "unknown variant `Done`, expected `Ok` or `Panic`"},
      {R"("State")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Progress":{"total":10,"done":3}})", "missing field `offset`"},
      {R"({"Progress":[10,3,0]})", "invalid length 3, expected struct Progress with 4 elements"},
      {R"({"Progress":{"total":-1,"done":3,"offset":0}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"Progress":{"total":1.5,"done":3,"offset":0}})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"Progress":{"total":1,"total":1,"done":3,"offset":0}})", "duplicate field `total`"},
      {R"({"Progress":7})", "invalid type: integer `7`, expected struct Progress"},
  };
  for (const auto& [line, message] : refused) {
    auto r = WorkerMessage::from_line(line);
    // The error may be read only once the result is known to hold one.
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().message(), message) << line;
  }
  // Only the refusal counts here: blank lines, two values on one line, and objects with more than
  // one key.
  for (const char* line :
       {"", " \n", R"({"State":"Ok"} {"State":"Ok"})", R"({"State":"Ok","State":"Ok"})",
        R"({"State":"Ok","Progress":[1,1,0,null]})"}) {
    EXPECT_FALSE(WorkerMessage::from_line(line)) << line;
  }
}

TEST(WorkerMessages, KeepProgressAsTaskText) {
  const Progress p{100, 40, 12, "timed out"};
  EXPECT_EQ(p.to_json_text(), R"({"total":100,"done":40,"offset":12,"error":"timed out"})");
  EXPECT_EQ(Progress::from_json_text(p.to_json_text()).value(), p);
}

}  // namespace
}  // namespace tuvel_library::store
