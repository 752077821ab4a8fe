#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tuvel_library::util {

// Lower-case hexadecimal, two digits a byte.
std::string to_hex(std::string_view bytes);
// The bytes of a text of hexadecimal digit pairs in either case; none for an odd length or any
// other character.
std::optional<std::string> from_hex(std::string_view text);

}  // namespace tuvel_library::util
