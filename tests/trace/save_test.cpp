/*
 * Checks the files saved from a recorder: their entries and order, the replacing of an old file,
 * the empty list of a recorder that is off, and the log messages. Samples with fixed timestamps
 * are recorded out of order, saved to a temporary folder and read back through a JSON parser.
 * Failures show only in the log, so the last test provokes them in a child process and the parent
 * reads its log file afterwards.
 */
#include "trace/save.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "base/log.h"
#include "base/thread.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"

namespace tuvel_core::trace {
namespace {

// The timestamp is part of the name too, so the order in a file can be checked by names. The
// thread is the same each time, so a snapshot adds a single thread-name entry.
Sample saved_sample_at(std::uint64_t ts) {
  Sample sample;
  sample.name = StaticOrOwned("at " + std::to_string(ts));
  sample.timestamp_us = ts;
  sample.tid = 5;
  sample.thread_name = "main";
  sample.args = SampleArgs{};
  return sample;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(SaveTraceFile, WritesTheSamplesSortedAfterTheirMetadata) {
  tuvel_test::TempDir dir;
  Trace trace;
  trace.enable_config(Config::defaults());
  for (std::uint64_t ts : {3000, 1000, 2000}) trace.record(saved_sample_at(ts));

  save_trace_file(trace, dir / "trace.json");
  auto entries = nlohmann::json::parse(tuvel_test::read_file(dir / "trace.json"));
  // Three samples plus one process-name and one thread-name entry.
  ASSERT_EQ(entries.size(), 5u) << entries;
  // The two metadata entries share their timestamp, 3000 / 1000, and may come in either order.
  std::set<std::string> metadata = {entries[0]["name"], entries[1]["name"]};
  EXPECT_EQ(metadata, (std::set<std::string>{"process_name", "thread_name"}));
  // The 3 comes from the sample recorded first, at 3000, not from the smallest timestamp. Being
  // below 1000, it sorts ahead of every sample here.
  EXPECT_EQ(entries[0]["ts"], 3);
  EXPECT_EQ(entries[1]["ts"], 3);
  EXPECT_EQ(entries[2]["name"], "at 1000");
  EXPECT_EQ(entries[3]["name"], "at 2000");
  EXPECT_EQ(entries[4]["name"], "at 3000");

  // Saving changed nothing: a second save holds the first one's entries and the new one.
  EXPECT_TRUE(trace.is_enabled());
  trace.record(saved_sample_at(4000));
  save_trace_file(trace, dir / "trace.json");
  auto again = nlohmann::json::parse(tuvel_test::read_file(dir / "trace.json"));
  ASSERT_EQ(again.size(), 6u);
  EXPECT_EQ(again[5]["name"], "at 4000");
}

TEST(SaveTraceFile, ReplacesAnExistingFile) {
  tuvel_test::TempDir dir;
  // The old content is longer than the new "[]", so leftover bytes would show if the file were not
  // cut short first.
  write_text(dir / "trace.json", std::string(1000, 'x'));
  Trace never_enabled;
  save_trace_file(never_enabled, dir / "trace.json");
  EXPECT_EQ(tuvel_test::read_file(dir / "trace.json"), "[]");
}

TEST(SaveTraceFile, TheGlobalRecorderSavesNothingOnceSwitchedOff) {
  tuvel_test::TempDir dir;
  global().enable_config(Config::defaults());
  { auto block = global().block("send", kRpcCategories); }
  // Drops the begin and end just recorded, and leaves the shared recorder off for whatever test
  // runs next in this process.
  global().disable();
  save_trace_file(dir / "trace.json");
  EXPECT_EQ(tuvel_test::read_file(dir / "trace.json"), "[]");
}

// The messages go to the process's one logger, so this runs in a child process.
TEST(SaveTraceFileDeathTest, ReportsFailuresOnlyThroughTheLog) {
  // Without this device a full disk cannot be staged, so the whole test is skipped.
  if (!std::filesystem::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  tuvel_test::TempDir dir;
  auto log = dir / "t.log";
  auto missing = dir / "missing" / "trace.json";
  // The quotes and the backslash in the name show that the log escapes a path while the file
  // itself gets the plain name.
  auto odd = dir / "a \"b\"\\c.json";
  EXPECT_EXIT(
      {
        if (!tuvel_base::log::init(
                {.file = log, .root = tuvel_base::log::Level::Info, .loggers = {}})) {
          // Status 2 tells a logger that did not start from a failed save; the parent accepts 0
          // only.
          std::_Exit(2);
        }
        tuvel_base::spawn_thread("saver", [&] {
          Trace trace;
          trace.enable_config(Config::defaults());
          trace.record(saved_sample_at(1000));
          save_trace_file(trace, missing);
          save_trace_file(trace, "/dev/full");  // opens, but every write fails
          save_trace_file(trace, odd);
        }).join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string text = tuvel_test::read_file(log);
  // A missing folder is reported, not created.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  // The two failures before it do not keep the third save from being written.
  EXPECT_TRUE(tuvel_test::read_file(odd).starts_with("[{"));
  std::string dir_text = dir.path().native();
  // Each save announces itself, including those that then fail.
  EXPECT_EQ(tuvel_test::log_messages(text, "INFO", kSaveLogTarget, "saver"),
            (std::vector<std::string>{
                "Saving trace samples to: \"" + dir_text + "/missing/trace.json\"",
                "Saving trace samples to: \"/dev/full\"",
                "Saving trace samples to: \"" + dir_text + "/a \\\"b\\\"\\\\c.json\"",
            }));
  // Two errors for three saves. The file that cannot be opened gives the bare system error, while
  // the failed write comes wrapped by the JSON step.
  EXPECT_EQ(
      tuvel_test::log_messages(text, "ERROR", kSaveLogTarget, "saver"),
      (std::vector<std::string>{
          R"(error saving trace Os { code: 2, message: "No such file or directory" })",
          R"(error saving trace Json(Io(Os { code: 28, message: "No space left on device" })))",
      }));
}

}  // namespace
}  // namespace tuvel_core::trace
