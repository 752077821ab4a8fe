/*
 * Builds the log configuration: one file in the given folder, a root level, and separate levels
 * for five named loggers.
 */
#include "core/shell/log_setup.h"

#include <filesystem>

#include "base/log_targets.h"

namespace tuvel_core {

tuvel_base::log::Config log_config(const std::string& log_dir, const char* tuvel_log) {
  using tuvel_base::log::Level;
  // A string cannot be made from a null pointer, so an absent variable is read as empty text.
  Level own = tuvel_base::log::parse_level(tuvel_log ? tuvel_log : "").value_or(Level::Info);
  return tuvel_base::log::Config{
      .file = std::filesystem::path(log_dir) / kLogFileName,
      .root = Level::Info,
      .loggers = {{"tuvel_core", own},
                  {"tuvel_library", own},
                  {"tuvel_nuvolk", own},
                  {std::string(tuvel_base::log::kSearchEngineTarget), Level::Warn},
                  {std::string(tuvel_base::log::kWebsocketTarget), Level::Warn}},
  };
}

}  // namespace tuvel_core
