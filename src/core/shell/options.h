#pragma once

// The start-up options of tuvel-core: read from TUVEL_* environment variables, then from the
// command line, whose values replace the environment's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/config/preferences.h"

namespace tuvel_core {

inline constexpr std::string_view kCoreVersion = "0.4.4";

struct Options {
  std::optional<std::string> version;
  std::optional<std::string> path;
  std::optional<std::int64_t> task_id;
  std::optional<std::string> log_dir;
  std::optional<std::string> master_dir;
  std::optional<bool> use_custom_dns;
  std::optional<bool> ignore_system_proxy;
  std::optional<bool> filename_as_desc;
  std::optional<std::string> http_proxy;
  std::optional<std::string> remove_dir;

  bool operator==(const Options&) const = default;
};

// The process environment, in the order the process lists it.
using Environment = std::vector<std::pair<std::string, std::string>>;
Environment read_environment(char** envp);

// A signed decimal 64-bit integer with an optional sign, nothing else.
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);

std::expected<Options, std::string> options_from_environment(const Environment& env);
// `args` are the arguments after the program path.
std::expected<Options, std::string> options_from_arguments(std::span<const std::string> args);
// Each option given on the command line replaces the environment's.
Options merge_options(Options from_env, const Options& from_args);

// The per-user base folder: <home>/AppData/Roaming/Nuvolk.
using HomeLookup = std::function<std::optional<std::filesystem::path>()>;
std::filesystem::path default_data_path(const HomeLookup& home);

// Fills in the data and log folders when absent; the home folder is looked up only when needed.
void apply_default_dirs(Options& options, const HomeLookup& home);

// "========== env ==========", one "* NAME: value" line per TUVEL_ variable, "========== end env ==========".
std::string environment_dump(const Environment& env);

tuvel_library::Preferences preferences(const Options& options);

// A text in double quotes with backslashes and double quotes escaped, as paths appear in the log.
std::string quote_path(std::string_view text);

}  // namespace tuvel_core
