#pragma once

#include <string>
#include <string_view>

#include "base/log.h"

namespace tuvel_core {

inline constexpr std::string_view kLogFileName = "tuvel-core.log";

// The process's log configuration: our own modules at the level TUVEL_LOG names (info when it is
// absent or not one of the five names), the two engines from warn, everything else from info.
tuvel_base::log::Config log_config(const std::string& log_dir, const char* tuvel_log);

}  // namespace tuvel_core
