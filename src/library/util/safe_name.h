#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tuvel_library::util {

// The most bytes one name in a folder may have on the file systems the library lives on.
inline constexpr std::size_t kMaxNameBytes = 255;

// A name from outside (a URL, a title, a service record) as one plain entry of a folder: its
// last component after "/" or "\", NUL bytes as "_", and "_" for an empty name, "." or "..", so
// that joining it to a folder never leaves that folder.
std::string safe_base_name(std::string_view name);

// `name` in at most `max_bytes` bytes: as it is when it fits, else its stem cut short before its
// extension (from the last dot, unless that dot opens the name). An extension that leaves no
// room for a stem is cut with the rest. Cuts fall on UTF-8 character boundaries.
std::string shorten_name(std::string_view name, std::size_t max_bytes);

}  // namespace tuvel_library::util
