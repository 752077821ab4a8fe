// tuvel-core started as the front end starts it: options, the environment dump, removal mode,
// the log file, and a library that cannot be opened or sits on a full disk, observed from
// outside.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "base/platform/paths.h"
#include "blackbox/core_session.h"
#include "blackbox/small_disk.h"
#include "fakes/child_process.h"
#include "fakes/log_lines.h"

namespace {

namespace fs = std::filesystem;
using tuvel_test::ChildCommand;
using tuvel_test::clean_env;
using tuvel_test::run_child;
using tuvel_test::TempDir;

constexpr std::string_view kEmptyDump =
    "========== env ==========\n========== end env ==========\n";

// Only builds the command, so a test can still change its environment, working folder or output
// before handing it to run_child.
ChildCommand core(std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
  return ChildCommand{
      .program = TUVEL_CORE_BIN, .args = std::move(args), .env = clean_env(std::move(env))};
}

// Narrowed to "tuvel_core" and "main", so a warning logged under another name, such as the TLS
// ones from "tuvel_nuvolk::http_client", does not disturb the exact lists compared below.
std::vector<std::string> core_records(const fs::path& log, std::string_view level) {
  return tuvel_test::log_messages(tuvel_test::read_file(log), level, "tuvel_core", "main");
}

TEST(Startup, UnreadableOptionsAreFatalBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string message;
  };
  // The switches take the lower-case words alone, so "True" and "1" both fail. TUVEL_PATH and
  // TUVEL_path differ only in case and land on the same field, which is an error rather than one
  // winning. "x12" is refused at its first character.
  const Case cases[] = {
      {{}, {{"TUVEL_USE_CUSTOM_DNS", "True"}}, "provided string was not `true` or `false`"},
      {{}, {{"TUVEL_IGNORE_SYSTEM_PROXY", "1"}}, "provided string was not `true` or `false`"},
      {{}, {{"TUVEL_PATH", "a"}, {"TUVEL_path", "b"}}, "duplicate field `path`"},
      {{"--task", "x12"}, {}, "invalid task id: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    TempDir logs;
    auto command = core(c.args, c.env);
    // TempDir has already made this folder, so the emptiness check below looks at a real place
    // where a log would have appeared.
    command.env.emplace_back("TUVEL_LOG_DIR", logs.path().string());
    auto result = run_child(command);
    EXPECT_EQ(result.status, 101) << c.message;
    EXPECT_NE(result.err.find("thread 'main' panicked at '"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_empty(logs.path())) << "no log before the options are read";
  }
}

TEST(Startup, RemovalModeDeletesTheTreeAndTouchesNoLog) {
  TempDir dir;
  fs::path victim = dir / "victim";
  fs::create_directories(victim / "sub" / "locked");
  std::ofstream(victim / "top.txt") << "x";
  // Written before the chmod calls, because a folder of mode 0555 takes no new entry from an
  // ordinary user. It does not let that user unlink entries either, so the removal has to deal
  // with the mode as well as the nesting.
  std::ofstream(victim / "sub" / "locked" / "ro.txt") << "read-only";
  ::chmod((victim / "sub" / "locked" / "ro.txt").c_str(), 0444);
  ::chmod((victim / "sub" / "locked").c_str(), 0555);
  // The link leads to the parent of the victim, so following it would reach keep.txt, whose
  // survival is checked at the end.
  fs::create_directory_symlink(dir.path(), victim / "link-out");  // must not be followed
  std::ofstream(dir / "keep.txt") << "kept";

  auto command = core({"--remove_dir", victim.string()},
                      {{"TUVEL_LOG_DIR", (dir / "logs").string()}, {"TUVEL_X", "y"}});
  auto result = run_child(command);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "remove_dir: " + victim.string() + "\n");
  // The dump lists the TUVEL_ variables the child got, in their order (clean_env adds the hosts).
  std::string dump = "========== env ==========\n";
  // Built from the same list the child was given, so the hosts that clean_env adds are expected
  // without being named here. {"TUVEL_X", "y"} becomes "* TUVEL_X: y", and names without the
  // prefix must stay out of the dump.
  for (const auto& [name, value] : command.env) {
    if (name.starts_with("TUVEL_")) dump += "* " + name + ": " + value + "\n";
  }
  dump += "========== end env ==========\n";
  // Guards the comparison that follows: if the loop matched nothing, an empty dump on both sides
  // would still pass.
  ASSERT_TRUE(dump.find("* TUVEL_X: y\n") != std::string::npos);
  EXPECT_EQ(result.err, dump);
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
  // The folder was named in the environment but never created here, so finding it would mean that
  // removal mode had opened a log.
  EXPECT_FALSE(fs::exists(dir / "logs"));
}

TEST(Startup, RemovalModeDeletesTheTreeWhenNoOneReadsItsNotice) {
  TempDir dir;
  fs::create_directories(dir / "victim" / "sub");
  auto command = core({"--remove_dir", (dir / "victim").string()});
  // The "remove_dir: " line then has no reader, and failing to deliver it must neither stop the
  // deletion nor change the exit status.
  command.output_closed = true;
  auto result = run_child(command);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(dir / "victim"));
}

TEST(Startup, RemovalModeRefusesAnEmptyName) {
  TempDir dir;
  std::ofstream(dir / "keep.txt") << "kept";
  // The root and the home folder are refused by the same check (unit-tested); running the real
  // program on them here would risk the machine if that check ever broke.
  auto command = core({"--remove_dir", ""}, {{"TUVEL_LOG_DIR", (dir / "logs").string()}});
  command.cwd = dir.path();  // "" must not mean the working folder
  auto result = run_child(command);
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("refusing to remove a directory with an empty name"), std::string::npos)
      << result.err;
  // The refusal comes before the notice that a real removal prints, so nothing may be on the
  // output.
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::exists(dir / "keep.txt"));
}

TEST(Startup, RemovalOfAMissingTreeFails) {
  TempDir dir;
  // A tree that is already gone counts as a failure, not as work done, and the system's own reason
  // must reach the error output.
  auto result = run_child(core({"--remove_dir", (dir / "absent").string()}));
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.err.find("No such file or directory"), std::string::npos) << result.err;
}

TEST(Startup, VersionRecordsAndOptionPrecedence) {
  struct Case {
    std::string version;  // "" for none
    std::vector<std::string> info;
    std::vector<std::string> warn;
  };
  TempDir dir;
  std::string data = (dir / "from-args").string();
  std::string starting = "Starting app[v0.4.4] tuvel-core[v0.4.4]: \"" + data + "\" ...";
  // A differing app version is only a warning: 0.4.5 still gets its starting record, with the
  // app's number in it. Without a version neither record is written.
  const Case cases[] = {
      {"0.4.4", {starting}, {}},
      {"0.4.5",
       {"Starting app[v0.4.5] tuvel-core[v0.4.4]: \"" + data + "\" ..."},
       {"Version mismatch app[v0.4.5] != core[v0.4.4]"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    // Both folders are also given as options below, and the options must win: the data path shows
    // in the starting record, and env-logs must never appear.
    std::vector<std::pair<std::string, std::string>> env{
        {"TUVEL_PATH", (dir / "from-env").string()},
        {"TUVEL_LOG_DIR", (dir / "env-logs").string()}};
    // For "" the variable is left out altogether rather than set to an empty text.
    if (!c.version.empty()) env.emplace_back("TUVEL_VERSION", c.version);
    auto command = core({"--path", data, "--log_dir", (dir / "logs").string()}, env);
    run_child(command);
    fs::path log = dir / "logs" / "tuvel-core.log";
    EXPECT_EQ(core_records(log, "INFO"), c.info) << c.version;
    EXPECT_EQ(core_records(log, "WARN"), c.warn) << c.version;
    EXPECT_FALSE(fs::exists(dir / "env-logs"));
    // Each case compares whole lists, so the next one must not find these records. fs::remove does
    // not throw when there is no file.
    fs::remove(log);
  }
}

TEST(Startup, LogDirectoryDefaultsToTheUserFolderEvenWithAPath) {
  // The defaults land in the home folder: the test program's temporary one, never the real one.
  auto home = tuvel_base::platform::home_dir();
  // These three checks must stop the test before anything runs, since it writes below this home
  // and may delete its AppData folder at the end.
  ASSERT_TRUE(home.has_value());
  ASSERT_NE(home, tuvel_base::platform::account_home_dir());
  ASSERT_EQ(home->parent_path(), fs::temp_directory_path());
  fs::path base = *home / "AppData";
  fs::path log = base / "Roaming" / "Nuvolk" / "logs" / "tuvel-core.log";
  bool had_base = fs::exists(base);
  // Searching from the old size on keeps a record left by an earlier run from passing for one of
  // this run.
  auto before = fs::exists(log) ? fs::file_size(log) : 0;

  TempDir dir;
  run_child(core({"--path", (dir / "lib").string()}, {{"TUVEL_VERSION", "0.4.4"}}));
  std::string text = tuvel_test::read_file(log);
  std::string expected =
      "Starting app[v0.4.4] tuvel-core[v0.4.4]: \"" + (dir / "lib").string() + "\" ...";
  EXPECT_NE(text.find(expected, before), std::string::npos) << text;

  // With no path given, the library folder falls back to the home as well, beside the logs folder.
  run_child(core({}, {{"TUVEL_VERSION", "0.4.4"}}));
  text = tuvel_test::read_file(log);
  expected = "Starting app[v0.4.4] tuvel-core[v0.4.4]: \"" +
             (*home / "AppData" / "Roaming" / "Nuvolk" / "tuvel").string() + "\" ...";
  EXPECT_NE(text.find(expected, before), std::string::npos) << text;
  // Removed only if this test brought it into being. The checks after the runs are EXPECTs, so a
  // failed one still gets here.
  if (!had_base) fs::remove_all(base);
}

TEST(Startup, TlsChecksSwitchedOffAreAWarningAtStart) {
  const std::string peer =
      "TLS certificate verification is off (TUVEL_CURL_SSL_VERIFY_PEER=0): connections to the "
      "service can be intercepted";
  const std::string host =
      "TLS host name verification is off (TUVEL_CURL_SSL_VERIFY_HOST=0): connections to the "
      "service can be intercepted";
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> warnings;
  };
  // Only "0" switches a check off; "false" leaves it on and gives no warning. With both off, the
  // peer warning comes before the host one.
  const Case cases[] = {
      {{}, {}},
      {{{"TUVEL_CURL_SSL_VERIFY_PEER", "0"}, {"TUVEL_CURL_SSL_VERIFY_HOST", "0"}}, {peer, host}},
      {{{"TUVEL_CURL_SSL_VERIFY_HOST", "0"}}, {host}},
      {{{"TUVEL_CURL_SSL_VERIFY_PEER", "false"}}, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto env = c.env;
    env.emplace_back("TUVEL_LOG_DIR", dir.path().string());
    env.emplace_back("TUVEL_PATH", (dir / "lib").string());
    run_child(core({}, env));
    EXPECT_EQ(tuvel_test::log_messages(tuvel_test::read_file(dir / "tuvel-core.log"), "WARN",
                                       "tuvel_nuvolk::http_client", "main"),
              c.warnings);
  }
}

// A store that cannot be opened ends the core, but the front end is told why first: one "sync"
// with the reason among the notifications, then exit status 101.
TEST(Startup, AStoreThatCannotBeOpenedIsToldToTheFrontEndBeforeTheEnd) {
  struct Case {
    std::string store;
    bool directory;  // a folder where the file should be; else a file that is no database
    std::string reason;
  };
  // Two kinds of failure: a folder cannot be opened as a file at all, while a text file opens but
  // holds no database.
  const Case cases[] = {
      {"hash.db", false, "Failed to open hash database: "},
      {"thumbs.db", true, "Failed to open thumbs database: "},
      {"tuvel.db", true, "Failed to open library database: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    TempDir dir;
    const fs::path file = dir / "data" / "database" / c.store;
    // For a folder case the store's own path becomes the folder; otherwise just its parent is
    // made, ready for the text file.
    fs::create_directories(c.directory ? file : file.parent_path());
    if (!c.directory) std::ofstream(file) << "not a database, only some text that is long enough";
    tuvel_test::CoreSession core(dir.path());
    core.start_and_connect();
    const std::vector<tuvel_test::StateChange> changes = core.next_sync();
    // Must stop here on any other count, as the checks below index the first change.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].type, "conj");
    EXPECT_EQ(changes[0].path, "/notifications");
    const std::string value = changes[0].value.value_or("");
    // The start and the end are fixed; the detail between them, after the reason, is left open.
    EXPECT_TRUE(value.starts_with(R"({"message":"启动失败：)" + c.reason)) << value;
    EXPECT_TRUE(value.ends_with(R"(","type":"error"})")) << value;
    EXPECT_EQ(core.finish(), 101);
  }
}

// A library that was closed as the front end closes it starts again on a disk with no byte free:
// opening what is there takes no space.
TEST(Startup, ALibraryClosedCleanlyStartsAgainOnAFullDisk) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  // Declared after the TempDir and before the sessions, so on leaving the test the last core goes
  // first, then the mount, then the folder beneath it.
  tuvel_test::SmallDisk disk(data, "size=48m");
  if (!disk.mounted()) GTEST_SKIP() << "no file system of its own may be mounted here";
  {
    // The inner block ends this session before the disk is filled, so the library is complete and
    // closed by then.
    tuvel_test::CoreSession core(dir.path());
    core.start_signed_out();
    core.send(R"({"ns":"client","method":"quit"})");
    ASSERT_EQ(core.finish(), 0);
  }
  disk.fill();
  tuvel_test::CoreSession core(dir.path());
  const auto changes = core.start_signed_out();
  // Reaching the index page shows that the library opened; a store that failed to open would give
  // a notification and status 101 instead.
  EXPECT_TRUE(std::ranges::any_of(
      changes, [](const auto& c) { return tuvel_test::shows_page(c, "index"); }))
      << core.log();
  EXPECT_EQ(core.finish(), 0);
}

}  // namespace
