/*
 * Checks how start-up settings are put together. Options are read from environment variables and
 * from the command line, merged with the command line on top, completed with directories below the
 * user's home, and turned into preferences. Parsers hand back an error text for bad input, while a
 * home directory that cannot be used ends in a Panic. Further tests cover the environment dump,
 * path quoting, the refusal to remove certain directories, and the log levels per module.
 */
#include "core/shell/options.h"

#include <gtest/gtest.h>

#include "base/panic.h"
#include "core/shell/remove_dir.h"

namespace tuvel_core {
namespace {

// A fixed home keeps the expected default directories the same on each machine.
std::optional<std::filesystem::path> fake_home() { return std::filesystem::path("/home/u"); }

// The prefix must be in capitals, but the rest of the name is matched without regard to case:
// TUVEL_path sets path, while tuvel_PATH is ignored. TUVEL_LOG is not an option here and is passed
// over like an unknown name.
TEST(OptionsFromEnvironment, ReadsEachKindAndIgnoresOthers) {
  Environment env{{"TUVEL_path", "/lib"},
                  {"TUVEL_TUVEL_LOG_DIR", "/logs"},  // the prefix is removed as often as it repeats
                  {"TUVEL_TASK_ID", "-42"},
                  {"TUVEL_USE_CUSTOM_DNS", "true"},
                  {"TUVEL_IGNORE_SYSTEM_PROXY", "false"},
                  {"TUVEL_HTTP_PROXY", ""},
                  {"TUVEL_LOG", "debug"},
                  {"tuvel_PATH", "/not-an-option"},
                  {"TUVEL_UNKNOWN", "x"}};
  auto options = options_from_environment(env);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->path, "/lib");
  EXPECT_EQ(options->log_dir, "/logs");
  EXPECT_EQ(options->task_id, -42);
  EXPECT_EQ(options->use_custom_dns, true);
  EXPECT_EQ(options->ignore_system_proxy, false);
  EXPECT_FALSE(options->filename_as_desc.has_value());
  EXPECT_EQ(options->http_proxy, "");  // an empty value counts as given
  EXPECT_FALSE(options->version.has_value());
}

TEST(OptionsFromEnvironment, RejectsBadValuesAndRepeats) {
  struct Case {
    Environment env;
    std::string error;
  };
  // Booleans accept exactly true or false, so True and 1 fail. 9223372036854775808 is one above
  // the largest 64-bit value. TUVEL_PATH and TUVEL_Path name the same option once case is dropped,
  // and that is an error, not a case of the last one winning.
  const Case cases[] = {
      {{{"TUVEL_USE_CUSTOM_DNS", "True"}},
       "invalid value \"True\" for TUVEL_USE_CUSTOM_DNS: provided string was not `true` or `false`"},
      {{{"TUVEL_FILENAME_AS_DESC", "1"}},
       "invalid value \"1\" for TUVEL_FILENAME_AS_DESC: provided string was not `true` or `false`"},
      {{{"TUVEL_TASK_ID", "x12"}}, "invalid value \"x12\" for TUVEL_TASK_ID: invalid digit found in string"},
      {{{"TUVEL_TASK_ID", "9223372036854775808"}},
       "invalid value \"9223372036854775808\" for TUVEL_TASK_ID: number too large to fit in target type"},
      {{{"TUVEL_PATH", "a"}, {"TUVEL_Path", "b"}}, "duplicate field `path`"},
  };
  for (const auto& c : cases) {
    auto options = options_from_environment(c.env);
    ASSERT_FALSE(options.has_value()) << c.error;
    EXPECT_EQ(options.error(), c.error);
  }
}

TEST(ParseI64, AcceptsSignsAndTheWholeRange) {
  EXPECT_EQ(parse_i64("+7"), 7);
  // The smallest value has no positive counterpart in 64 bits, so a parser that read the digits as
  // a positive number and negated it afterwards would overflow here.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("").error(), "cannot parse integer from empty string");
  // A sign without digits counts as an invalid digit, not as an empty string.
  EXPECT_EQ(parse_i64("-").error(), "invalid digit found in string");
  EXPECT_EQ(parse_i64(" 1").error(), "invalid digit found in string");
  EXPECT_EQ(parse_i64("-9223372036854775809").error(), "number too small to fit in target type");
}

// A known option takes the next argument as its value. An unknown one is skipped alone: in the
// first case --unknown does not swallow --path, so D still arrives. Unlike in the environment, a
// repeated option is allowed and the last one wins, names must match in case, and the form
// --path=D is not recognised.
TEST(OptionsFromArguments, WalksOptionsAndValues) {
  struct Case {
    std::vector<std::string> args;
    Options expected;
  };
  const Case cases[] = {
      {{"--unknown", "--path", "D"}, {.path = "D"}},
      {{"--path", "--task"}, {.path = "--task"}},  // a value is taken whatever it looks like
      {{"--path", "A", "--path", "B"}, {.path = "B"}},
      {{"--task"}, {}},                        // an option without a value is ignored
      {{"--path=D", "--log_dir", "L"}, {.log_dir = "L"}},
      {{"--task", "12", "--http_proxy", "Q", "--remove_dir", "R"},
       {.task_id = 12, .http_proxy = "Q", .remove_dir = "R"}},
      {{"--PATH", "X"}, {}},
  };
  for (const auto& c : cases) {
    auto options = options_from_arguments(c.args);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(*options, c.expected) << ::testing::PrintToString(c.args);
  }
  // A bad number stops the walk with an error. Its wording differs from the one for the
  // environment, which names the variable.
  std::vector<std::string> bad{"--task", "x12"};
  EXPECT_EQ(options_from_arguments(bad).error(), "invalid task id: invalid digit found in string");
}

TEST(MergeOptions, CommandLineWinsForItsFiveOptions) {
  Options env{.version = "1", .path = "A", .task_id = 1, .log_dir = "LA", .master_dir = "M",
              .http_proxy = "P", .remove_dir = "RA"};
  // These are the five options that the argument walk fills. version and master_dir have no value
  // here, so those of the environment must come through.
  Options args{.path = "B", .task_id = 2, .log_dir = "LB", .http_proxy = "Q", .remove_dir = "RB"};
  Options merged = merge_options(env, args);
  EXPECT_EQ(merged.path, "B");
  EXPECT_EQ(merged.task_id, 2);
  EXPECT_EQ(merged.log_dir, "LB");
  EXPECT_EQ(merged.http_proxy, "Q");
  EXPECT_EQ(merged.remove_dir, "RB");
  EXPECT_EQ(merged.version, "1");
  EXPECT_EQ(merged.master_dir, "M");
  // An option missing from the command line must not erase the one from the environment.
  EXPECT_EQ(merge_options(env, Options{}), env);
}

TEST(DefaultDirs, DeriveFromHomeOnlyWhenNeeded) {
  Options none;
  apply_default_dirs(none, fake_home);
  EXPECT_EQ(none.path, "/home/u/AppData/Roaming/Nuvolk/tuvel");
  EXPECT_EQ(none.log_dir, "/home/u/AppData/Roaming/Nuvolk/logs");

  Options path_only{.path = "/D"};
  apply_default_dirs(path_only, fake_home);
  EXPECT_EQ(path_only.log_dir, "/home/u/AppData/Roaming/Nuvolk/logs");  // not under /D

  Options both{.path = "/D", .log_dir = "/L"};
  // The home directory is passed as a function so that it is looked up only if a directory is
  // missing. This one returns nothing, which would end in a Panic if the value were needed.
  bool looked_up = false;
  apply_default_dirs(both, [&] {
    looked_up = true;
    return std::optional<std::filesystem::path>();
  });
  EXPECT_FALSE(looked_up);

  Options needs_home;
  // Written as a try block because the message is compared too, which EXPECT_THROW does not do.
  try {
    apply_default_dirs(needs_home, [] { return std::optional<std::filesystem::path>(); });
    FAIL() << "no failure";
  } catch (const tuvel_base::Panic& failure) {
    EXPECT_EQ(failure.message(), "Failed to get user home dir");
  }
  // The byte 0xff cannot occur in UTF-8, so this home is found but cannot be turned into text, and
  // that fails as well.
  Options bad_unicode;
  EXPECT_THROW(apply_default_dirs(bad_unicode, [] { return std::optional<std::filesystem::path>("/h\xff"); }),
               tuvel_base::Panic);
}

TEST(EnvironmentDump, ListsTuvelVariablesInOrderAndHidesTheSecret) {
  Environment env{{"HOME", "/root"},       {"TUVEL_Z", "1"},
                  {"TUVEL_LOG", "debug"},  {"tuvel_path", "x"},
                  {"TUVEL_CLIENT_SECRET", "0123456789abcdef0123456789abcdef"}};
  // Entries keep the order of the environment, so TUVEL_Z comes before TUVEL_LOG, and the
  // lower-case tuvel_path is left out. The 32 characters of the client secret become eight
  // asterisks, so the dump does not show its length either.
  EXPECT_EQ(environment_dump(env),
            "========== env ==========\n"
            "* TUVEL_Z: 1\n"
            "* TUVEL_LOG: debug\n"
            "* TUVEL_CLIENT_SECRET: ********\n"
            "========== end env ==========\n");
}

TEST(Preferences, BuiltFromGivenOptionsOnly) {
  auto defaults = preferences(Options{.path = "/lib"});
  EXPECT_EQ(defaults, tuvel_library::Preferences("/lib"));
  // Without a master directory of its own, the library path serves as one, while a missing log
  // directory stays empty.
  EXPECT_EQ(defaults.master_dir(), "/lib");
  EXPECT_EQ(defaults.log_dir(), "");
  EXPECT_TRUE(defaults.offline_mode());
  EXPECT_FALSE(defaults.use_custom_dns());
  EXPECT_TRUE(defaults.ignore_system_proxy());
  EXPECT_TRUE(defaults.filename_as_desc());

  // Each boolean is the opposite of its default above, so an option that got lost on the way would
  // show.
  auto given = preferences(Options{.path = "/lib", .log_dir = "/logs", .master_dir = "/m",
                                   .use_custom_dns = true, .ignore_system_proxy = false,
                                   .filename_as_desc = false});
  EXPECT_EQ(given.master_dir(), "/m");
  EXPECT_EQ(given.log_dir(), "/logs");
  EXPECT_TRUE(given.use_custom_dns());
  EXPECT_FALSE(given.ignore_system_proxy());
  EXPECT_FALSE(given.filename_as_desc());
}

TEST(QuotePath, EscapesBackslashesAndQuotes) {
  // Backslashes need escaping as well as quotes, since a path ending in a backslash would
  // otherwise escape the closing quote.
  EXPECT_EQ(quote_path(R"(C:\Lib "x")"), R"("C:\\Lib \"x\"")");
}

// A returned value is a refusal, and an empty optional lets the removal go on. Paths are compared
// by the directory they lead to, not by their text: /.. counts as the root, and /home/u/x/.. as
// the home. A directory below the home is allowed, and without a known home only the other rules
// apply.
TEST(RemovalRefusal, RefusesEmptyRootAndHome) {
  auto home = std::optional<std::filesystem::path>("/home/u");
  EXPECT_TRUE(removal_refusal("", home).has_value());
  EXPECT_TRUE(removal_refusal("/", home).has_value());
  EXPECT_TRUE(removal_refusal("/..", home).has_value());
  EXPECT_TRUE(removal_refusal("/home/u", home).has_value());
  EXPECT_TRUE(removal_refusal("/home/u/", home).has_value());
  EXPECT_TRUE(removal_refusal("/home/u/x/..", home).has_value());
  EXPECT_FALSE(removal_refusal("/home/u/AppData/Roaming/Nuvolk/tmp", home).has_value());
  EXPECT_FALSE(removal_refusal("/home", std::nullopt).has_value());
}

}  // namespace
}  // namespace tuvel_core

#include "core/shell/log_setup.h"

namespace tuvel_core {
namespace {

// The variable changes only the program's own modules, matched by the first part of the module
// name. Level names must be in lower case: DEBUG, an unknown word and an unset variable all give
// Info. The remaining modules keep their level even when the variable says error or trace.
TEST(LogConfig, OwnModulesFollowTuvelLogOthersStayAtInfoOrWarn) {
  using tuvel_base::log::Level;
  using tuvel_base::log::level_for;
  struct Case {
    const char* tuvel_log;
    Level own;
  };
  const Case cases[] = {{nullptr, Level::Info}, {"debug", Level::Debug}, {"DEBUG", Level::Info},
                        {"trace", Level::Trace}, {"error", Level::Error}, {"loud", Level::Info}};
  for (const auto& c : cases) {
    auto config = log_config("/logs", c.tuvel_log);
    EXPECT_EQ(config.file, "/logs/tuvel-core.log");
    for (const char* own : {"tuvel_core", "tuvel_library::store", "tuvel_nuvolk::client"}) {
      // A null pointer must not be streamed as text, so an unset variable is shown as a dash.
      EXPECT_EQ(level_for(config, own), c.own) << own << " " << (c.tuvel_log ? c.tuvel_log : "-");
    }
    EXPECT_EQ(level_for(config, "rpc::peer"), Level::Info);
    EXPECT_EQ(level_for(config, "panic"), Level::Info);
    EXPECT_EQ(level_for(config, "search_engine"), Level::Warn);
    EXPECT_EQ(level_for(config, "websocket"), Level::Warn);
  }
}

}  // namespace
}  // namespace tuvel_core
