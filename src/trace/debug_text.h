#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace tuvel_core::trace {

// A text as the log shows it: in double quotes, with backslashes, double quotes and control
// characters escaped, and every byte that is not part of valid UTF-8 written as \xNN.
std::string debug_quoted(std::string_view text);

// An operating-system error as the log shows it: Os { code: 2, message: "No such file or directory"
// }.
std::string os_error_debug(const std::error_code& error);

}  // namespace tuvel_core::trace
