#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "base/text/debug_quoted.h"

namespace tuvel_core::trace {

using tuvel_base::debug_quoted;

// An operating-system error as the log shows it: Os { code: 2, message: "No such file or directory"
// }.
std::string os_error_debug(const std::error_code& error);

}  // namespace tuvel_core::trace
