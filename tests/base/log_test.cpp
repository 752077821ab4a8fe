/*
 * Covers logging from choosing a level to the file on disk. Level names are parsed and matched to
 * targets, lines are formatted in local time, and records sent through log() are read back from
 * the test log to see what was masked or cut. The rolling file tests use temporary folders and
 * compare sizes and contents after each step. The time zone test changes TZ for the whole process
 * and leaves it on Berlin.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "base/log_mask.h"
#include "base/rolling_file.h"
#include "fakes/child_process.h"
#include "fakes/test_log.h"

namespace tuvel_base::log {
namespace {

TEST(LogLevels, ParseOnlyExactLowerCaseNames) {
  EXPECT_EQ(parse_level("debug"), Level::Debug);
  EXPECT_EQ(parse_level("trace"), Level::Trace);
  EXPECT_FALSE(parse_level("DEBUG").has_value());
  EXPECT_FALSE(parse_level("").has_value());
  EXPECT_FALSE(parse_level("verbose").has_value());
}

TEST(LogLevels, LongestLoggerNameThatPrefixesTheTargetWins) {
  // The two tuvel_core entries overlap, so tuvel_core::rpc::peer matches both, and the longer name
  // gives Error instead of Trace.
  Config config{.file = {}, .root = Level::Info,
                .loggers = {{"tuvel_core", Level::Trace}, {"tuvel_core::rpc", Level::Error},
                            {"search_engine", Level::Warn}}};
  struct Case {
    const char* target;
    Level level;
  };
  // A name matches only the whole target or up to a :: separator. That is why tuvel_corex gets the
  // root level although its text starts with tuvel_core.
  const Case cases[] = {
      {"tuvel_core", Level::Trace},           {"tuvel_core::app", Level::Trace},
      {"tuvel_core::rpc::peer", Level::Error}, {"tuvel_corex", Level::Info},
      {"search_engine::index", Level::Warn},  {"panic", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(level_for(config, c.target), c.level) << c.target;
}

TEST(LogLine, FollowsThePatternWithTheLocalOffset) {
  // 2024-07-01 12:00:00 UTC; Berlin is on summer time then, on winter time in January.
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // tzset() has to run after each change of TZ, or the conversion to local time may go on using
  // the previous zone.
  EXPECT_EQ(format_line(Level::Warn, "tuvel_core::app", "main", "hello", 1719835200),
            "WARN 2024-07-01 14:00:00 +02:00 [tuvel_core::app main] - hello");
  EXPECT_EQ(format_line(Level::Info, "rpc", "unnamed", "x", 1704110400),
            "INFO 2024-01-01 13:00:00 +01:00 [rpc unnamed] - x");
  ::setenv("TZ", "America/St_Johns", 1);
  ::tzset();
  // A zone behind UTC by a part of an hour checks the sign and the minutes of the offset: 12:00
  // less 3:30 is 08:30.
  EXPECT_EQ(format_line(Level::Error, "panic", "t", "m", 1704110400),
            "ERROR 2024-01-01 08:30:00 -03:30 [panic t] - m");
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
}

// Whoever logs, whatever the record quotes of a peer: the writer masks the credentials and cuts
// the size, so a caller that forgets to mask leaks nothing.
TEST(LogWriter, EveryRecordIsMaskedAndCut) {
  tuvel_test::use_test_log();
  SecretHold hold;
  // In the refresh record this token stands in plain prose with no Bearer or Authorization before
  // it, so the writer can recognise it only because it was registered here.
  hold.keep({"held-access-token-7"});
  // Four bytes over the limit. The expected text keeps the first kLoggedRecordLimit bytes, "msg "
  // included, then adds the full size: 16384 + 4 = 16388.
  const std::string long_record = "msg " + std::string(kLoggedRecordLimit, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {"* Remote Request[RemoteId::Core { token: 0 }] Error> 401, credential Bearer "
       "echoed-token.1 is not valid",
       "* Remote Request[RemoteId::Core { token: 0 }] Error> 401, credential Bearer [masked] is "
       "not valid"},
      {R"(*** token refresh failed: Api { code: 400, msg: "held-access-token-7 was spent" })",
       R"(*** token refresh failed: Api { code: 400, msg: "[masked] was spent" })"},
      {"sent\nAuthorization: Basic YWI6Yw==", "sent\nAuthorization: [masked]"},
      {long_record, "msg " + std::string(kLoggedRecordLimit - 4, 'x') + "... (16388 bytes)"},
  };
  for (const auto& [message, written] : cases) {
    tuvel_base::log::log(Level::Error, "tuvel_core::state", "{}", message);
    const std::string text = tuvel_test::test_log_text();
    // The search text runs from the end of the line's prefix to the newline, so extra text before
    // or after the message would fail it.
    EXPECT_NE(text.find("] - " + written + "\n"), std::string::npos) << written;
  }
  // The finds above would still pass if a second, unmasked copy were logged; these counts rule
  // that out. The last one holds because a cut record keeps four x fewer than the limit.
  EXPECT_EQ(tuvel_test::test_log_count("echoed-token.1"), 0u);
  EXPECT_EQ(tuvel_test::test_log_count("held-access-token-7"), 0u);
  EXPECT_EQ(tuvel_test::test_log_count(std::string(kLoggedRecordLimit, 'x')), 0u);
}

TEST(RollingFile, DeletesTheFileOnceARecordTakesItPastTheLimit) {
  tuvel_test::TempDir dir;
  auto path = dir / "logs" / "a.log";  // the folder is created
  RollingFile file(100);
  ASSERT_TRUE(file.open(path).has_value());
  file.append(std::string(60, 'a'));
  file.append(std::string(40, 'b'));  // exactly at the limit: kept
  EXPECT_EQ(std::filesystem::file_size(path), 100u);
  file.append("c");  // past the limit: written, then the file is deleted
  EXPECT_FALSE(std::filesystem::exists(path));
  // No new open() is needed after the deletion: the next append creates the file again, with just
  // that record in it.
  file.append("next");
  EXPECT_EQ(tuvel_test::read_file(path), "next");
}

TEST(RollingFile, TheLogLimitIsTenMebibytesExactly) {
  tuvel_test::TempDir dir;
  auto path = dir / "tuvel-core.log";
  RollingFile file(kMaxFileSize);
  ASSERT_TRUE(file.open(path).has_value());
  // open() has already created the file, which resize_file needs. The size is changed behind the
  // writer's back, so the limit has to be judged by the real file: the writer itself appends only
  // five bytes before the deletion.
  std::filesystem::resize_file(path, kMaxFileSize - 4);  // sparse: no 10 MiB written
  file.append("abcd");
  EXPECT_EQ(std::filesystem::file_size(path), 10'485'760u);  // at the limit: kept
  file.append("e");
  EXPECT_FALSE(std::filesystem::exists(path));
  file.append("new\n");
  EXPECT_EQ(tuvel_test::read_file(path), "new\n");
}

TEST(RollingFile, AppendsToAnExistingFileAndFollowsAnotherWriter) {
  tuvel_test::TempDir dir;
  auto path = dir / "a.log";
  {
    // The inner scope ends this writer before the others open, leaving 4 bytes that they must add
    // to and not overwrite.
    RollingFile earlier(1000);
    ASSERT_TRUE(earlier.open(path).has_value());
    earlier.append("one\n");
  }
  // Two writers on one path, as two processes of ours: when one deletes the file the other's next
  // record goes into the new file, not into the deleted one.
  RollingFile first(10), second(10);
  ASSERT_TRUE(first.open(path).has_value());
  ASSERT_TRUE(second.open(path).has_value());
  // 4 + 4 = 8 bytes, still within the limit of 10.
  first.append("two\n");
  EXPECT_EQ(tuvel_test::read_file(path), "one\ntwo\n");
  second.append("three\n");  // 14 bytes: deleted
  EXPECT_FALSE(std::filesystem::exists(path));
  // first still had the deleted file open, so it has to notice that and start a new one. The two
  // records make 5 + 5 = 10 bytes, exactly the limit, so the file stays.
  first.append("four\n");
  second.append("five\n");
  EXPECT_EQ(tuvel_test::read_file(path), "four\nfive\n");
}

TEST(RollingFile, ReportsAFolderThatCannotBeCreated) {
  tuvel_test::TempDir dir;
  // The temporary stream closes at the end of the statement, leaving a regular file where open()
  // would need a folder. The failure comes back as an empty result, not as an exception.
  std::ofstream(dir / "plain") << "x";
  RollingFile file(10);
  EXPECT_FALSE(file.open(dir / "plain" / "sub" / "a.log").has_value());
}

}  // namespace
}  // namespace tuvel_base::log
