#pragma once

#include <string>
#include <string_view>

namespace tuvel_library::util {

// A name from outside (a URL, a title, a service record) as one plain entry of a folder: its
// last component after "/" or "\", NUL bytes as "_", and "_" for an empty name, "." or "..", so
// that joining it to a folder never leaves that folder.
std::string safe_base_name(std::string_view name);

}  // namespace tuvel_library::util
