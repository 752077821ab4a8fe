#pragma once

#include <cerrno>
#include <string>
#include <system_error>

namespace tuvel_base::platform {

// The operating system's description of an error number, trailing white space removed, then
// " (os error <code>)": "No such file or directory (os error 2)".
std::string os_error_text(int code);

// errno as an error code, for the call that just failed.
inline std::error_code last_os_error() { return std::error_code(errno, std::system_category()); }

}  // namespace tuvel_base::platform
