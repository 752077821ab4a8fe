#pragma once

#include <string_view>
#include <vector>

namespace tuvel_base {

// The lines of `text`: each ends at "\n", and a last one without it counts too (so "" has none
// and "a\n" one). A carriage return before the line feed is not part of the line.
std::vector<std::string_view> lines(std::string_view text);

}  // namespace tuvel_base
