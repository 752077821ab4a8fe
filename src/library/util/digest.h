#pragma once

#include <string>
#include <string_view>

namespace tuvel_library::util {

// The SHA-1 digest of the bytes of `text` as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view text);

}  // namespace tuvel_library::util
