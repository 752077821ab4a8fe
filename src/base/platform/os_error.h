#pragma once

#include <string>

namespace tuvel_base::platform {

// The operating system's description of an error number, trailing white space removed, then
// " (os error <code>)": "No such file or directory (os error 2)".
std::string os_error_text(int code);

}  // namespace tuvel_base::platform
