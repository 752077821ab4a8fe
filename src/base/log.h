#pragma once

// The logging facade: records carry a level, a target (the module path of the code that logs,
// e.g. "tuvel_library::database") and a message. One appender, the log file, takes every
// record that passes the level of the longest logger name that prefixes its target. Every
// record's message is masked and cut on its way into the file (log_mask.h).
//
// In a source file:
//   namespace { constexpr std::string_view kLogTarget = "tuvel_core::app"; }
//   LOG_INFO("Starting {} ...", name);

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuvel_base::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

// Exact lower-case names only; anything else is no level.
std::optional<Level> parse_level(std::string_view text);

struct LoggerLevel {
  std::string name;  // a target prefix: matches the target itself and targets below it ("name::…")
  Level level;
};

struct Config {
  std::filesystem::path file;
  Level root = Level::Info;
  std::vector<LoggerLevel> loggers;
};

// Deleted and begun again once a record leaves it strictly larger than this.
inline constexpr std::uintmax_t kMaxFileSize = 10'485'760;

// Opens the log file (creating its folder) and makes `config` the process's only logger.
// Until then records are dropped.
std::expected<void, std::string> init(Config config);

// The level of the longest logger name that prefixes `target`, else the root level.
Level level_for(const Config& config, std::string_view target);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

// One formatted line without its line end, as it goes into the file.
std::string format_line(Level level, std::string_view target, std::string_view thread,
                        std::string_view message, std::int64_t unix_seconds);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tuvel_base::log

#define LOG_AT(level, ...) ::tuvel_base::log::log(::tuvel_base::log::Level::level, kLogTarget, __VA_ARGS__)
#define LOG_ERROR(...) LOG_AT(Error, __VA_ARGS__)
#define LOG_WARN(...) LOG_AT(Warn, __VA_ARGS__)
#define LOG_INFO(...) LOG_AT(Info, __VA_ARGS__)
#define LOG_DEBUG(...) LOG_AT(Debug, __VA_ARGS__)
#define LOG_TRACE(...) LOG_AT(Trace, __VA_ARGS__)
