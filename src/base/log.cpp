/*
 * Filters log records by target and level and appends them to one file through a single
 * process-wide logger. `init` publishes that logger through an atomic pointer; until then
 * `enabled` is false and `write` drops what it is given. Both resolve the level with `level_for`,
 * and `write` then formats the whole line before it takes the lock to append it.
 */
#include "base/log.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "base/log_mask.h"
#include "base/rolling_file.h"
#include "base/thread.h"

namespace tuvel_base::log {
namespace {

// `config` is read without the mutex, so it must not change once the logger is installed; the lock
// covers the append to `file`.
struct Logger {
  std::mutex mutex;  // one whole record at a time
  Config config;
  RollingFile file{kMaxFileSize};
};

// Set once by init and never freed: threads may log until the process exits.
std::atomic<Logger*> installed{nullptr};

// The match ends at a "::" boundary: "a::b" covers "a::b" and "a::b::c", but not "a::bc".
bool is_prefix_logger(std::string_view name, std::string_view target) {
  if (target.size() < name.size() || target.compare(0, name.size(), name) != 0) return false;
  return target.size() == name.size() || target.substr(name.size()).starts_with("::");
}

}  // namespace

Level level_for(const Config& config, std::string_view target) {
  Level level = config.root;
  size_t best = 0;
  for (const auto& logger : config.loggers) {
    // Strictly longer wins, so of two entries with the same name the first counts, and an empty
    // name never replaces the root level.
    if (logger.name.size() > best && is_prefix_logger(logger.name, target)) {
      best = logger.name.size();
      level = logger.level;
    }
  }
  return level;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

std::optional<Level> parse_level(std::string_view text) {
  if (text == "error") return Level::Error;
  if (text == "warn") return Level::Warn;
  if (text == "info") return Level::Info;
  if (text == "debug") return Level::Debug;
  if (text == "trace") return Level::Trace;
  return std::nullopt;
}

std::expected<void, std::string> init(Config config) {
  auto* logger = new Logger;
  if (auto opened = logger->file.open(config.file); !opened) {
    delete logger;
    return opened;
  }
  // Must precede the exchange: other threads may read the config as soon as the pointer is
  // visible.
  logger->config = std::move(config);
  Logger* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, logger)) {
    delete logger;
    return std::unexpected(std::string("a logger is already installed"));
  }
  return {};
}

bool enabled(Level level, std::string_view target) {
  Logger* logger = installed.load(std::memory_order_acquire);
  // Severer levels have smaller values: with Info (3) configured, Warn (2) passes and Debug (4)
  // does not.
  return logger != nullptr && level <= level_for(logger->config, target);
}

std::string format_line(Level level, std::string_view target, std::string_view thread,
                        std::string_view message, std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  long offset = local.tm_gmtoff;
  // The sign is taken off before the division: -12600 seconds gives '-', 3 and 30, written
  // "-03:30".
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{} {:04}-{:02}-{:02} {:02}:{:02}:{:02} {}{:02}:{:02} [{} {}] - {}",
                     level_name(level), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                     (offset % 3600) / 60, target, thread, message);
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger* logger = installed.load(std::memory_order_acquire);
  // Checked here too, since `write` can be called without going through `log`.
  if (logger == nullptr || level > level_for(logger->config, target)) return;
  // Every record is masked and cut here, whoever logs it and whatever it quotes.
  std::string line = format_line(level, target, current_thread_name(), logged_record(message),
                                 static_cast<std::int64_t>(std::time(nullptr)));
  line += '\n';
  std::lock_guard lock(logger->mutex);
  logger->file.append(line);
}

}  // namespace tuvel_base::log
