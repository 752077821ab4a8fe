#pragma once

// Error records under a target chosen per call: one file holds several actions, each logging
// under its own module path.

#include <string_view>
#include <utility>

#include "base/log.h"

namespace tuvel_core::library::actions {

template <class... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  tuvel_base::log::log(tuvel_base::log::Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace tuvel_core::library::actions
